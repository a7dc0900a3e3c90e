// A write-in-place pack under an open-file or file-size limit too low for
// it: the run refuses before its first write, names the limit, and leaves
// the base as it was, where it used to stop half-way and leave every later
// run to stop at the same place. The run that finishes an interrupted pack
// checks the same limits: under low ones it writes nothing and keeps the
// progress record, under sane ones it finishes the pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board_builder/random_board.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

#ifdef _WIN32
constexpr const char* kNoLimits = "Windows sets no open-file or file-size limit on a process";
TEST(ProcessLimits, AWriteInPlacePackUnderLowLimitsRefusesBeforeItsFirstWrite) { GTEST_SKIP() << kNoLimits; }
TEST(ProcessLimits, ANormalPackPastTheFileSizeLimitFailsWithTheBaseUnchanged) { GTEST_SKIP() << kNoLimits; }
TEST(ProcessLimits, EveryOpenFileLimitEndsInAWholePackOrAnUntouchedBase) { GTEST_SKIP() << kNoLimits; }
TEST(ProcessLimits, AnInterruptedPackIsFinishedOnlyUnderLimitsItCanFinishUnder) { GTEST_SKIP() << kNoLimits; }
#else

constexpr char kProgress[] = "DROVANE.WIP";
const std::vector<std::string> kPack = {"-P", "-W", "-R", "-LOG"};

// The sanitizers' runtime opens files of its own (the process's memory
// map, to check a dynamic type): at the lowest limits it finds no
// descriptor left and reports a fault of the program that is not there.
constexpr const char* kSanitizerNeedsDescriptors =
    "the sanitizers' runtime needs descriptors of its own below the lowest limits tried";

// 2000 text records: MSGTXT.BBS (512000 bytes) is the largest file.
fx::Description Board() {
  fx::RandomOptions options;
  options.messages = 300;
  options.text_records = 2000;
  options.users = 40;
  options.deleted_pct = 25;
  fx::Description d = fx::RandomBoard(20270102, options);
  // So that a copy of the board is a base of its own.
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

struct Limits {
  const char* name;
  std::uint64_t open_files;  // 0: the test process's own
  std::uint64_t file_bytes;
  // The run's error and the start of its status line; 0 for limits the
  // pack works under.
  int error;
  const char* line;
};

// Sixteen descriptors: the pack holds seven base files, the log and the
// directory lock beside the three standard ones, and has sixteen open while
// it chooses its mode, so it reaches its check; the header phase would need
// a seventeenth. 256 blocks: half of MSGTXT.BBS.
const Limits kLimits[] = {
    {"open files too low", 16, 0, 4, "\xFE The open-file limit (16) is too low for a write-in-place pack: "},
    {"file size too low", 0, 256 * 1024, 101,
     "\xFE The file-size limit (256 blocks) is too low for a write-in-place pack: "},
    {"both sane", 64, 64 * 1024 * 1024, 0, ""},
};

fx::RunResult RunUnder(const fx::Layout& board, const std::vector<std::string>& args, const Limits& limits,
                       bool faulty = false, const std::string& plan = "") {
  fx::RunOptions options =
      fx::OptionsFor(board, plan.empty() ? std::map<std::string, std::string>{}
                                         : std::map<std::string, std::string>{{"DROVANE_FAULT", plan}});
  options.open_files_limit = limits.open_files;
  options.file_bytes_limit = limits.file_bytes;
  return faulty ? fx::RunFaultyDrovane(args, options) : fx::RunDrovane(args, options);
}

std::string LogOf(const fx::Layout& board) {
  const std::vector<std::uint8_t> bytes = fx::ReadBytes(board.work_dir / "drovane.log");
  return {bytes.begin(), bytes.end()};
}

// A refused run: its error as exit code and in the report, the status line
// on standard output and in the log, one line on standard error.
void ExpectRefused(const fx::RunResult& run, const fx::Layout& board, const Limits& limits,
                   const std::string& outcome) {
  const std::string line = limits.line + outcome;
  EXPECT_TRUE(run.Exited(limits.error)) << run;
  EXPECT_TRUE(ReportsError(run, limits.error)) << run;
  EXPECT_NE(run.out.find(line + "\r\n"), std::string::npos) << run;
  EXPECT_NE(LogOf(board).find(line + "\r\n"), std::string::npos) << LogOf(board);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run;
  EXPECT_NE(run.err.find("(error " + std::to_string(limits.error) + ")\n"), std::string::npos) << run;
}

class ProcessLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = fx::Build(Board(), dir_.path() / "template");
    original_ = ReadBase(template_);
    const fx::Layout reference = fx::CopyBoard(template_, dir_.path() / "reference");
    const fx::RunResult clean = fx::RunDrovane(reference, kPack);
    ASSERT_TRUE(clean.Exited(0)) << clean;
    packed_ = ReadBase(reference);
    ASSERT_NE(packed_, original_);
  }

  fx::Layout Copy(const std::string& name) { return fx::CopyBoard(template_, dir_.path() / name); }

  fx::TempDir dir_;
  fx::Layout template_;
  fx::DirectorySnapshot original_, packed_;
};

TEST_F(ProcessLimits, AWriteInPlacePackUnderLowLimitsRefusesBeforeItsFirstWrite) {
  for (const Limits& limits : kLimits) {
    SCOPED_TRACE(limits.name);
    const fx::Layout board = Copy(limits.name);
    const fx::RunResult run = RunUnder(board, kPack, limits);
    if (limits.error == 0) {
      EXPECT_TRUE(run.Exited(0)) << run;
      EXPECT_EQ(ReadBase(board), packed_) << fx::SnapshotDifference(ReadBase(board), packed_);
      continue;
    }
    ExpectRefused(run, board, limits, "not packed");
    EXPECT_EQ(ReadBase(board), original_) << fx::SnapshotDifference(ReadBase(board), original_);
    EXPECT_FALSE(fs::exists(board.MsgFile(kProgress)));
  }
}

// A write past the file-size limit fails as a write does: the normal pack,
// whose copies outgrow the limit, reports it and removes them, where the
// signal the system sends used to kill it with its copies left behind.
TEST_F(ProcessLimits, ANormalPackPastTheFileSizeLimitFailsWithTheBaseUnchanged) {
  const fx::Layout board = Copy("normal");
  const fx::RunResult run = RunUnder(board, {"-P", "-R", "-LOG"}, kLimits[1]);
  EXPECT_TRUE(run.Exited(101)) << run;
  EXPECT_TRUE(ReportsError(run, 101)) << run;
  EXPECT_EQ(ReadBase(board), original_) << fx::SnapshotDifference(ReadBase(board), original_);
  for (const auto& entry : fs::directory_iterator(board.msg_dir)) {
    EXPECT_NE(Upper(entry.path().extension().string()), ".TMP") << entry.path();
  }
}

// The limit below which the pack refuses is not a guess: under every limit
// from plenty down to one where even the base cannot be held, the run packs
// the base whole or fails with it untouched, and the lowest limits it
// refuses under with the status line.
TEST_F(ProcessLimits, EveryOpenFileLimitEndsInAWholePackOrAnUntouchedBase) {
  if (kSanitizerBuild) GTEST_SKIP() << kSanitizerNeedsDescriptors;
  int refused = 0;
  int packed = 0;
  for (std::uint64_t n = 28; n >= 8; --n) {
    SCOPED_TRACE("open-file limit " + std::to_string(n));
    const fx::Layout board = Copy("limit" + std::to_string(n));
    const Limits limits{"", n, 0, 4, ""};
    const fx::RunResult run = RunUnder(board, kPack, limits);
    const fx::DirectorySnapshot after = ReadBase(board);
    if (run.Exited(0)) {
      ++packed;
      EXPECT_EQ(after, packed_) << fx::SnapshotDifference(after, packed_);
    } else {
      EXPECT_TRUE(run.Exited(4)) << run;
      EXPECT_EQ(after, original_) << fx::SnapshotDifference(after, original_);
      if (run.out.find("The open-file limit (" + std::to_string(n) + ") is too low") != std::string::npos) ++refused;
    }
  }
  EXPECT_GT(packed, 0);
  EXPECT_GT(refused, 0);
}

// Killed in its text phase, the pack leaves its progress record. The next
// run, a pack or an index rebuild, under a low limit refuses and changes
// nothing, progress record included; under sane limits it finishes the pack
// to the bytes of a pack never interrupted.
TEST_F(ProcessLimits, AnInterruptedPackIsFinishedOnlyUnderLimitsItCanFinishUnder) {
  const std::vector<std::string> trace = TraceOf(Copy("traced"), kPack);
  // Before the second write of MSGTXT.BBS: one chunk of text is moved.
  std::int64_t kill_at = 0;
  int text_writes = 0;
  bool begun = false;
  for (std::size_t i = 0; i < trace.size() && kill_at == 0; ++i) {
    const std::string& line = trace[i];
    if (line.find(" create ") != std::string::npos && line.find(kProgress) != std::string::npos) begun = true;
    if (begun && line.find(" write ") != std::string::npos && line.find("MSGTXT.BBS") != std::string::npos &&
        ++text_writes == 2) {
      kill_at = static_cast<std::int64_t>(i + 1);
    }
  }
  ASSERT_GT(kill_at, 0) << "no second text write in the trace";
  const fx::Layout killed = Copy("killed");
  const fx::RunResult kill = RunUnder(killed, kPack, kLimits[2], true, "kill:" + std::to_string(kill_at));
  ASSERT_FALSE(kill.Exited(0)) << kill;
  const fx::DirectorySnapshot interrupted = ReadBase(killed);
  ASSERT_EQ(interrupted.count(kProgress), 1u);
  ASSERT_NE(interrupted, original_);

  for (const Limits& limits : kLimits) {
    if (limits.error == 0) continue;
    for (const std::vector<std::string>& args : {kPack, std::vector<std::string>{"-I", "-LOG"}}) {
      SCOPED_TRACE(std::string(limits.name) + ", " + args[0]);
      const fx::Layout board = fx::CopyBoard(killed, dir_.path() / (std::string(limits.name) + args[0]));
      const fx::RunResult run = RunUnder(board, args, limits);
      ExpectRefused(run, board, limits, "not finished");
      EXPECT_EQ(ReadBase(board), interrupted) << fx::SnapshotDifference(ReadBase(board), interrupted);
    }
  }
  const fx::RunResult sane = RunUnder(killed, kPack, kLimits[2]);
  EXPECT_TRUE(sane.Exited(0)) << sane;
  EXPECT_NE(sane.out.find("\xFE Finished an interrupted write-in-place pack"), std::string::npos) << sane;
  EXPECT_EQ(ReadBase(killed), packed_) << fx::SnapshotDifference(ReadBase(killed), packed_);
}

#endif

}  // namespace
}  // namespace drovane::faults
