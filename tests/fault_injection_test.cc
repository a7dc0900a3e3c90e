// The fault-injecting operating-system layer itself: plans parsed from their
// text, errors at the chosen operation, and what a simulated power cut
// leaves of files written, flushed, created, renamed and deleted.
#include "platform/fault_injection.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/record_file.h"

namespace drovane::platform {
namespace {

namespace fs = std::filesystem;

struct PlanCase {
  const char* text;
  bool valid;
  FaultPlan::Mode mode;
  std::int64_t at;
  int error;
  bool lose_directory_changes;
};

TEST(FaultPlanText, ParsesEveryModeAndRefusesMalformedPlans) {
  ::setenv("DROVANE_FAULT_PAUSE", "/tmp/marker", 1);
  const std::vector<PlanCase> cases = {
      {"fail-once:7:101", true, FaultPlan::Mode::kFailOnce, 7, 101, false},
      {"fail-from:1:5", true, FaultPlan::Mode::kFailFrom, 1, 5, false},
      {"crash:12", true, FaultPlan::Mode::kCrash, 12, 0, false},
      {"crash-dir:3", true, FaultPlan::Mode::kCrash, 3, 0, true},
      {"pause:4", true, FaultPlan::Mode::kPause, 4, 0, false},
      {"fail-once:7", false, {}, 0, 0, false},      // no error number
      {"crash:3:101", false, {}, 0, 0, false},      // a crash has none
      {"fail-once:0:101", false, {}, 0, 0, false},  // operations count from 1
      {"fail-once:x:101", false, {}, 0, 0, false},
      {"fail-once:3:0", false, {}, 0, 0, false},
      {"explode:3", false, {}, 0, 0, false},
      {"", false, {}, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FaultPlan plan;
    ASSERT_EQ(ParseFaultPlan(c.text, &plan), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.at, c.at);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_EQ(plan.lose_directory_changes, c.lose_directory_changes);
  }
  ::unsetenv("DROVANE_FAULT_PAUSE");
  FaultPlan plan;
  EXPECT_FALSE(ParseFaultPlan("pause:4", &plan)) << "a pause needs its marker file";
}

class FaultLayerTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/drovane-faults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    SetFaultPlan(FaultPlan{});
    fs::remove_all(root_);
  }
  std::string Path(const char* name) const { return root_ + "/" + name; }
  void Put(const char* name, const std::string& bytes) const { std::ofstream(Path(name), std::ios::binary) << bytes; }
  std::optional<std::string> Get(const char* name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string root_;
};

TEST_F(FaultLayerTest, FailOnceHitsOnlyTheChosenOperation) {
  Put("a", "abcd");
  // Counting begins at the open, which is 1: the failing read is 2, the repeated read 3 and the
  // close 4, the total checked at the end. An injected failure therefore uses up a number like any
  // other operation.
  SetFaultPlan({.mode = FaultPlan::Mode::kFailOnce, .at = 2, .error = 101});
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(Path("a"), 1), 0);  // operation 1
  char buf[4];
  std::int64_t count = 0;
  EXPECT_EQ(f.Read(buf, 2, &count), 101);  // operation 2
  EXPECT_EQ(count, 0);
  EXPECT_EQ(f.Read(buf, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(FaultOperationCount(), 4);
}

TEST_F(FaultLayerTest, FailFromHitsEveryLaterOperationAndWritesNothing) {
  Put("a", "abcd");
  SetFaultPlan({.mode = FaultPlan::Mode::kFailFrom, .at = 2, .error = 5});
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(Path("a"), 1), 0);
  EXPECT_EQ(f.Write("zz", 2), 5);
  EXPECT_EQ(f.Truncate(), 5);
  EXPECT_EQ(f.Sync(), 5);
  EXPECT_EQ(RenameFile(Path("a"), Path("b")), 5);
  EXPECT_EQ(DeleteFile(Path("a")), 5);
  EXPECT_EQ(f.Close(), 5);  // the handle is released all the same
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(Get("a"), "abcd");
}

// One power-cut case: files before the run, what the run did, and what each
// file holds afterwards under each of the two crash models (nothing: gone).
struct CrashCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> before;
  std::function<void(FaultLayerTest&)> run;
  std::vector<std::pair<const char*, std::optional<std::string>>> after_crash;
  std::vector<std::pair<const char*, std::optional<std::string>>> after_crash_dir;
};

// Records are one byte long, so the record number is a byte offset: "XY" at 1 turns "old!" into
// "oXY!". Without sync the bytes are written but not flushed, which is what a power cut is to
// lose.
void WriteAt(const std::string& path, std::int64_t record, const std::string& bytes, bool create, bool sync) {
  RecordFile f;
  ASSERT_EQ(create ? f.Create(path, 1) : f.OpenExisting(path, 1), 0);
  ASSERT_EQ(f.Seek(record), 0);
  ASSERT_EQ(f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
  if (sync) {
    ASSERT_EQ(f.Sync(), 0);
  }
  ASSERT_EQ(f.Close(), 0);
}

// Truncate cuts at the current position, so seeking to 1 first leaves the "o" of "old!".
void CutAt(const std::string& path, std::int64_t record) {
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(path, 1), 0);
  ASSERT_EQ(f.Seek(record), 0);
  ASSERT_EQ(f.Truncate(), 0);
  ASSERT_EQ(f.Close(), 0);
}

TEST_F(FaultLayerTest, CrashKeepsOnlyWhatWasFlushed) {
  const std::vector<CrashCase> cases = {
      {"unflushed write is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { WriteAt(t.Path("a"), 1, "XY", false, false); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
      {"flushed write stays, later unflushed write is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         WriteAt(t.Path("a"), 0, "N", false, true);
         WriteAt(t.Path("a"), 3, "Z", false, false);
       },
       {{"a", "Nld!"}},
       {{"a", "Nld!"}}},
      {"unflushed cut is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { CutAt(t.Path("a"), 1); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
      {"new file: empty without a flush; its name needs a directory flush",
       {},
       [](FaultLayerTest& t) { WriteAt(t.Path("n"), 0, "new", true, false); },
       {{"n", ""}},
       {{"n", std::nullopt}}},
      {"new file flushed with its directory survives whole",
       {},
       [](FaultLayerTest& t) {
         WriteAt(t.Path("n"), 0, "new", true, true);
         ASSERT_EQ(SyncDirectory(t.root_), 0);
       },
       {{"n", "new"}},
       {{"n", "new"}}},
      {"emptying an existing file by creation is lost without a flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { WriteAt(t.Path("a"), 0, "x", true, false); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
      {"rename over a file: the target takes the flushed content; undone without a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         WriteAt(t.Path("a.tmp"), 0, "new", true, true);
         ASSERT_EQ(RenameFile(t.Path("a.tmp"), t.Path("a")), 0);
       },
       {{"a", "new"}, {"a.tmp", std::nullopt}},
       {{"a", "old!"}, {"a.tmp", std::nullopt}}},
      {"rename of an old file, then a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         ASSERT_EQ(RenameFile(t.Path("a"), t.Path("b")), 0);
         ASSERT_EQ(SyncDirectory(t.root_ + "/"), 0);
         WriteAt(t.Path("b"), 0, "X", false, false);
       },
       {{"a", std::nullopt}, {"b", "old!"}},
       {{"a", std::nullopt}, {"b", "old!"}}},
      {"rename not flushed: the file is back under its old name",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_EQ(RenameFile(t.Path("a"), t.Path("b")), 0); },
       {{"a", std::nullopt}, {"b", "old!"}},
       {{"a", "old!"}, {"b", std::nullopt}}},
      {"deletion needs a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_EQ(DeleteFile(t.Path("a")), 0); },
       {{"a", std::nullopt}},
       {{"a", "old!"}}},
      {"a failed rename changes nothing",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_NE(RenameFile(t.Path("missing"), t.Path("a")), 0); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
  };
  auto lay_out = [this](const CrashCase& c) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [name, bytes] : c.before) Put(name, bytes);
  };
  for (const auto& c : cases) {
    // A dry run counts the operations, so that the crash can come right
    // after the last of them.
    lay_out(c);
    SetFaultPlan(FaultPlan{});
    c.run(*this);
    const std::int64_t operations = FaultOperationCount();
    for (const bool lose_directory_changes : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lose_directory_changes ? " (crash-dir)" : " (crash)"));
      lay_out(c);
      EXPECT_EXIT(
          {
            SetFaultPlan({.mode = FaultPlan::Mode::kCrash,
                          .at = operations + 1,
                          .lose_directory_changes = lose_directory_changes});
            c.run(*this);
            DeleteFile(Path("crash-here"));
            std::exit(0);
          },
          ::testing::ExitedWithCode(kCrashExitCode), "");
      for (const auto& [name, bytes] : lose_directory_changes ? c.after_crash_dir : c.after_crash) {
        EXPECT_EQ(Get(name), bytes) << name;
      }
    }
  }
}

}  // namespace
}  // namespace drovane::platform
