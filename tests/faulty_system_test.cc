// The operating system of the tests itself: plans parsed from their text,
// errors at the chosen operation, and what a simulated power cut leaves of
// files written, flushed, created, renamed and deleted; and the production
// program, which takes no plan.
#include "support/faulty_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "support/env.h"
#include "support/fault_loops.h"
#include "support/host.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane::platform {
namespace {

namespace fs = std::filesystem;

using fixture::FaultPlan;
using fixture::FaultySystem;
using fixture::ParseFaultPlan;

// Whether what a power cut loses is simulated: not on Windows, which
// refuses the plans that ask for it rather than crash without it.
const bool kPowerCuts = fixture::PowerCutsSimulated();

struct PlanCase {
  const char* text;
  bool valid;
  FaultPlan::Mode mode;
  std::int64_t at;
  int error;
  FaultPlan::Loss loss;
};

TEST(FaultPlanText, ParsesEveryModeAndRefusesMalformedPlans) {
  using Loss = FaultPlan::Loss;
  const std::vector<PlanCase> cases = {
      {"fail-once:7:101", true, FaultPlan::Mode::kFailOnce, 7, 101, {}},
      {"fail-from:1:5", true, FaultPlan::Mode::kFailFrom, 1, 5, {}},
      {"crash:12", kPowerCuts, FaultPlan::Mode::kCrash, 12, 0, Loss::kUnflushedData},
      {"crash-dir:3", kPowerCuts, FaultPlan::Mode::kCrash, 3, 0, Loss::kUnflushedDataAndDirectories},
      {"kill:9", true, FaultPlan::Mode::kCrash, 9, 0, Loss::kNothing},
      {"crash-save:2", kPowerCuts, FaultPlan::Mode::kCrash, 2, 0, Loss::kSaved},
      {"pause:4", true, FaultPlan::Mode::kPause, 4, 0, {}},
      {"fail-once:7", false, {}, 0, 0, {}},      // no error number
      {"crash:3:101", false, {}, 0, 0, {}},      // a crash has none
      {"fail-once:0:101", false, {}, 0, 0, {}},  // operations count from 1
      {"fail-once:x:101", false, {}, 0, 0, {}},
      {"fail-once:3:0", false, {}, 0, 0, {}},
      {"explode:3", false, {}, 0, 0, {}},
      {"", false, {}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    FaultPlan plan;
    ASSERT_EQ(ParseFaultPlan(c.text, &plan, "/tmp/images", "/tmp/marker"), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.at, c.at);
    EXPECT_EQ(plan.error, c.error);
    if (c.mode == FaultPlan::Mode::kCrash) {
      EXPECT_EQ(plan.loss, c.loss);
    }
  }
  FaultPlan plan;
  EXPECT_FALSE(ParseFaultPlan("pause:4", &plan)) << "a pause needs its marker file";
  EXPECT_FALSE(ParseFaultPlan("crash-save:4", &plan)) << "saved images need their directory";
}

class FaultLayerTest : public ::testing::Test {
 public:
  // The system the cases' operations go through.
  OperatingSystem& Os() { return *os_; }
  OperatingSystem* os_ = &fixture::Host();
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  void Put(const char* name, const std::string& bytes) const { std::ofstream(Path(name), std::ios::binary) << bytes; }
  std::optional<std::string> Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fixture::TempDir dir_;
  const std::string root_ = dir_.path().string();
};

TEST_F(FaultLayerTest, FailOnceHitsOnlyTheChosenOperation) {
  Put("a", "abcd");
  FaultySystem faulty(fixture::Host(), {.plan = {.mode = FaultPlan::Mode::kFailOnce, .at = 2, .error = 101}});
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(faulty, Path("a"), 1), 0);  // operation 1
  char buf[4];
  std::int64_t count = 0;
  EXPECT_EQ(f.Read(buf, 2, &count), 101);  // operation 2
  EXPECT_EQ(count, 0);
  EXPECT_EQ(f.Read(buf, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(faulty.Operations(), 4);
}

TEST_F(FaultLayerTest, FailFromHitsEveryLaterOperationAndWritesNothing) {
  Put("a", "abcd");
  FaultySystem faulty(fixture::Host(), {.plan = {.mode = FaultPlan::Mode::kFailFrom, .at = 2, .error = 5}});
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(faulty, Path("a"), 1), 0);
  EXPECT_EQ(f.Write("zz", 2), 5);
  EXPECT_EQ(f.Truncate(), 5);
  EXPECT_EQ(f.Sync(), 5);
  EXPECT_EQ(faulty.RenameFile(Path("a"), Path("b")), 5);
  EXPECT_EQ(faulty.DeleteFile(Path("a")), 5);
  EXPECT_EQ(f.Close(), 5);  // the handle is released all the same
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(Get("a"), "abcd");
}

// Files written and left unflushed, for the flushes of several at once.
struct Unflushed {
  std::vector<RecordFile> files;
  std::vector<RecordFile*> each;
};

Unflushed WriteUnflushed(OperatingSystem& os, FaultLayerTest& t, const std::vector<const char*>& names) {
  Unflushed out;
  out.files.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(out.files[i].Create(os, t.Path(names[i]), 1), 0);
    EXPECT_EQ(out.files[i].Write(names[i], 1), 0);
    out.each.push_back(&out.files[i]);
  }
  return out;
}

// A flush of several files is one operation of the host, made on threads,
// and one operation per file, in their order, of a test's system: a plan
// meets each of them, and reports the first that failed.
TEST_F(FaultLayerTest, SyncAllIsAnOperationPerFileInTheirOrder) {
  struct Case {
    const char* name;
    FaultPlan plan;
    int result;
    std::size_t failed;
  };
  // Operations 1-6: the creations and writes of a, b and c; 7-9 their
  // flushes.
  const std::vector<Case> cases = {
      {"no fault", {}, 0, 0},
      {"the second flush fails", {.mode = FaultPlan::Mode::kFailOnce, .at = 8, .error = 101}, 101, 1},
      {"the last flush fails", {.mode = FaultPlan::Mode::kFailOnce, .at = 9, .error = 29}, 29, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultySystem faulty(fixture::Host(), {.plan = c.plan});
    Unflushed u = WriteUnflushed(faulty, *this, {"a", "b", "c"});
    std::size_t failed = 99;
    EXPECT_EQ(RecordFile::SyncAll(u.each, &failed), c.result);
    if (c.result != 0) {
      EXPECT_EQ(failed, c.failed);
    }
    EXPECT_EQ(faulty.Operations(), c.result == 0 ? 9 : 7 + static_cast<std::int64_t>(c.failed));
    for (RecordFile& f : u.files) EXPECT_EQ(f.Close(), 0);
  }
  // The host's: every file flushed, and a handle it cannot flush reported
  // by its place.
  Unflushed u = WriteUnflushed(Os(), *this, {"d", "e", "f"});
  std::size_t failed = 99;
  EXPECT_EQ(RecordFile::SyncAll(u.each, &failed), 0);
  OpenedFile d;
  ASSERT_EQ(Os().OpenFile(Path("d"), OpenMode::kUnlocked, &d), 0);
  OpenedFile gone;
  ASSERT_EQ(Os().CreateFile(Path("g"), "", &gone), 0);
  ASSERT_EQ(Os().CloseFile(gone), 0);
  const std::vector<const OpenedFile*> files = {&d, &gone, &d};
  EXPECT_NE(Os().FlushFiles(files, false, &failed), 0);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(Os().CloseFile(d), 0);
  for (RecordFile& f : u.files) EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(Get("e"), "e");
}

#ifndef _WIN32
// One power-cut case: files before the run, what the run did, and what each
// file holds afterwards under each of the two crash models (nothing: gone).
struct CrashCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> before;
  std::function<void(FaultLayerTest&)> run;
  std::vector<std::pair<const char*, std::optional<std::string>>> after_crash;
  std::vector<std::pair<const char*, std::optional<std::string>>> after_crash_dir;
};

void WriteAt(OperatingSystem& os, const std::string& path, std::int64_t record, const std::string& bytes, bool create,
             bool sync) {
  RecordFile f;
  ASSERT_EQ(create ? f.Create(os, path, 1) : f.OpenExisting(os, path, 1), 0);
  ASSERT_EQ(f.Seek(record), 0);
  ASSERT_EQ(f.Write(bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
  if (sync) {
    ASSERT_EQ(f.Sync(), 0);
  }
  ASSERT_EQ(f.Close(), 0);
}

void CutAt(OperatingSystem& os, const std::string& path, std::int64_t record) {
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(os, path, 1), 0);
  ASSERT_EQ(f.Seek(record), 0);
  ASSERT_EQ(f.Truncate(), 0);
  ASSERT_EQ(f.Close(), 0);
}

TEST_F(FaultLayerTest, CrashKeepsOnlyWhatWasFlushed) {
  const std::vector<CrashCase> cases = {
      {"unflushed write is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { WriteAt(t.Os(), t.Path("a"), 1, "XY", false, false); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
      {"flushed write stays, later unflushed write is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         WriteAt(t.Os(), t.Path("a"), 0, "N", false, true);
         WriteAt(t.Os(), t.Path("a"), 3, "Z", false, false);
       },
       {{"a", "Nld!"}},
       {{"a", "Nld!"}}},
      {"unflushed cut is lost",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { CutAt(t.Os(), t.Path("a"), 1); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
      {"new file: empty without a flush; its name needs a directory flush",
       {},
       [](FaultLayerTest& t) { WriteAt(t.Os(), t.Path("n"), 0, "new", true, false); },
       {{"n", ""}},
       {{"n", std::nullopt}}},
      {"new file flushed with its directory survives whole",
       {},
       [](FaultLayerTest& t) {
         WriteAt(t.Os(), t.Path("n"), 0, "new", true, true);
         ASSERT_EQ(t.Os().SyncDirectory(t.root_), 0);
       },
       {{"n", "new"}},
       {{"n", "new"}}},
      {"a creation over an existing file makes a new one: empty without a flush, the old one back without a "
       "directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { WriteAt(t.Os(), t.Path("a"), 0, "x", true, false); },
       {{"a", ""}},
       {{"a", "old!"}}},
      {"rename over a file: the target takes the flushed content; undone without a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         WriteAt(t.Os(), t.Path("a.tmp"), 0, "new", true, true);
         ASSERT_EQ(t.Os().RenameFile(t.Path("a.tmp"), t.Path("a")), 0);
       },
       {{"a", "new"}, {"a.tmp", std::nullopt}},
       {{"a", "old!"}, {"a.tmp", std::nullopt}}},
      {"rename of an old file, then a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) {
         ASSERT_EQ(t.Os().RenameFile(t.Path("a"), t.Path("b")), 0);
         ASSERT_EQ(t.Os().SyncDirectory(t.root_ + "/"), 0);
         WriteAt(t.Os(), t.Path("b"), 0, "X", false, false);
       },
       {{"a", std::nullopt}, {"b", "old!"}},
       {{"a", std::nullopt}, {"b", "old!"}}},
      {"rename not flushed: the file is back under its old name",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_EQ(t.Os().RenameFile(t.Path("a"), t.Path("b")), 0); },
       {{"a", std::nullopt}, {"b", "old!"}},
       {{"a", "old!"}, {"b", std::nullopt}}},
      {"deletion needs a directory flush",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_EQ(t.Os().DeleteFile(t.Path("a")), 0); },
       {{"a", std::nullopt}},
       {{"a", "old!"}}},
      {"files flushed together are each kept",
       {{"a", "old!"}, {"b", "old!"}},
       [](FaultLayerTest& t) {
         std::vector<RecordFile> files(2);
         std::vector<RecordFile*> each;
         for (std::size_t i = 0; i < files.size(); ++i) {
           ASSERT_EQ(files[i].OpenExisting(t.Os(), t.Path(i == 0 ? "a" : "b"), 1), 0);
           ASSERT_EQ(files[i].Write("N", 1), 0);
           each.push_back(&files[i]);
         }
         std::size_t failed = 0;
         ASSERT_EQ(RecordFile::SyncAll(each, &failed), 0);
         ASSERT_EQ(files[1].Seek(3), 0);
         ASSERT_EQ(files[1].Write("Z", 1), 0);
         for (RecordFile& f : files) ASSERT_EQ(f.Close(), 0);
       },
       {{"a", "Nld!"}, {"b", "Nld!"}},
       {{"a", "Nld!"}, {"b", "Nld!"}}},
      {"a failed rename changes nothing",
       {{"a", "old!"}},
       [](FaultLayerTest& t) { ASSERT_NE(t.Os().RenameFile(t.Path("missing"), t.Path("a")), 0); },
       {{"a", "old!"}},
       {{"a", "old!"}}},
  };
  auto lay_out = [this](const CrashCase& c) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [name, bytes] : c.before) Put(name, bytes);
  };
  const std::string images = root_ + "-images";
  for (const auto& c : cases) {
    // A dry run counts the operations, so that the crash can come right
    // after the last of them, and shows what the files hold when nothing
    // is lost.
    lay_out(c);
    FaultySystem counting(fixture::Host(), {});
    os_ = &counting;
    c.run(*this);
    const std::int64_t operations = counting.Operations();
    std::vector<std::pair<const char*, std::optional<std::string>>> kept;
    for (const auto& [name, bytes] : c.after_crash) kept.emplace_back(name, Get(name));
    using Loss = FaultPlan::Loss;
    for (const Loss loss : {Loss::kUnflushedData, Loss::kUnflushedDataAndDirectories, Loss::kNothing, Loss::kSaved}) {
      SCOPED_TRACE(std::string(c.name) + " (loss " + std::to_string(static_cast<int>(loss)) + ")");
      lay_out(c);
      fs::remove_all(images);
      fs::create_directories(images);
      FaultySystem crashing(
          fixture::Host(),
          {.plan = {.mode = FaultPlan::Mode::kCrash, .at = operations + 1, .loss = loss, .save_dir = images}});
      os_ = &crashing;
      c.run(*this);
      EXPECT_NE(crashing.DeleteFile(Path("crash-here")), 0);
      EXPECT_TRUE(crashing.Crashed());
      EXPECT_NE(crashing.DeleteFile(Path("a")), 0) << "a crashed run does nothing more";
      os_ = &fixture::Host();
      if (loss == Loss::kSaved) {
        // What stays is what a kill leaves; the images turn it into what a
        // power cut leaves.
        for (const auto& [name, bytes] : kept) EXPECT_EQ(Get(name), bytes) << name;
        std::ifstream manifest(images + "/MANIFEST");
        for (std::string path, image; manifest >> path >> image;) {
          if (image == "-") {
            fs::remove(path);
          } else {
            fs::copy_file(images + "/" + image, path, fs::copy_options::overwrite_existing);
          }
        }
      }
      const auto& want = loss == Loss::kUnflushedDataAndDirectories ? c.after_crash_dir
                         : loss == Loss::kNothing                   ? kept
                                                                    : c.after_crash;
      for (const auto& [name, bytes] : want) EXPECT_EQ(Get(name), bytes) << name;
    }
  }
  fs::remove_all(images);
}

#else
TEST_F(FaultLayerTest, CrashKeepsOnlyWhatWasFlushed) {
  GTEST_SKIP() << "power cuts are simulated on POSIX only (Windows refuses their plans)";
}
#endif

}  // namespace
}  // namespace drovane::platform

namespace drovane::faults {
namespace {

// The production program has no plan: every plan, and the trace, are
// ignored, and the pack runs as it would without them.
TEST(ProductionProgram, IgnoresEveryFaultPlan) {
  fixture::TempDir dir;
  fixture::Description d;
  d.messages = {{.num = 1, .attr = kAttrDeleted}, {.num = 2}, {.num = 3, .text_records = 2}};
  d.settings.msg_path_form = fixture::MsgPathForm::kRelative;
  const fixture::Layout board = fixture::Build(d, dir.path() / "board");
  const fs::path trace = dir.path() / "trace";
  for (const char* plan : {"fail-once:1:101", "fail-from:1:5", "crash:3", "kill:2"}) {
    SCOPED_TRACE(plan);
    std::string name = plan;
    std::replace(name.begin(), name.end(), ':', '-');  // no colon in a Windows file name
    const fixture::Layout copy = fx::CopyBoard(board, dir.path() / name);
    const fixture::RunResult run =
        fixture::RunDrovane(copy, {"-P", "-R"}, {{"DROVANE_FAULT", plan}, {"DROVANE_FAULT_TRACE", trace.string()}});
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_NE(run.out.find("\xFE Packing Complete"), std::string::npos) << run;
    EXPECT_EQ(fixture::ReadRecords<HdrRecord>(copy.MsgFile("MSGHDR.BBS")).size(), 2u);
  }
  EXPECT_FALSE(fs::exists(trace));
}

}  // namespace
}  // namespace drovane::faults
