// drovane-restore crashed at each of its operations, sampled as the other
// loops are: after the next run the base is the one before the restore or
// the one after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/board_copy.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/restore_fixture.h"
#include "support/run_in_process.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using fx::PackedAndPosted;
using fx::ProblemLines;
using fx::ProblemsOf;
using fx::Restore;

// The board both loops start from (packed with -BAK, posted to since), the
// base before and after a clean restore of its dropped messages, and that
// restore's operations.
class RestoreFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    packed_ = PackedAndPosted(temp_.path() / "packed");
    before_ = faults::ReadBase(packed_);
    const fx::Layout clean = fx::CopyBoard(packed_, temp_.path() / "clean");
    const fs::path trace_file = temp_.path() / "restore.trace";
    const fx::RunResult clean_run = Restore(clean, args_, "", {{"DROVANE_FAULT_TRACE", trace_file.string()}});
    ASSERT_TRUE(clean_run.Exited(0)) << clean_run;
    trace_ = faults::ReadLines(trace_file);
    after_ = faults::ReadBase(clean);
  }

  const std::vector<std::string> args_ = {"--dropped"};
  fx::TempDir temp_;
  fx::Layout packed_;
  fx::DirectorySnapshot before_;
  fx::DirectorySnapshot after_;
  std::vector<std::string> trace_;
};

// A restore crashed at each of its operations (a power cut losing what was
// not flushed), then the next run of drovane (a pack with nothing to drop)
// or of drovane-restore (a selection of nothing): the base is the one
// before the restore or the one after it, never a part of it, and while the
// record of the restore stands drovane-check says so.
TEST_F(RestoreFaults, ACrashAtAnyOperationLeavesTheBaseBeforeOrAfter) {
  ASSERT_FALSE(fx::SameSnapshot(after_, before_));

  // A power cut that loses what was not flushed, files and directories,
  // and a kill that loses nothing.
  for (const std::string& mode : {faults::CrashMode("crash-dir"), std::string("kill")}) {
    const auto count = static_cast<std::int64_t>(trace_.size()) + 1;
    const std::int64_t points =
        faults::ForEachOperation(trace_, count, [&](std::int64_t n) -> std::optional<std::string> {
          const fx::Layout board = fx::CopyBoard(packed_, temp_.path() / (mode + std::to_string(n)));
          const fx::RunResult crashed = Restore(board, args_, mode + ":" + std::to_string(n));
          if (!crashed.Exited(fx::kCrashExitCode)) return "the crashed run ended " + std::to_string(crashed.exit_code);
          const std::string at = " (" + faults::Operation(trace_, n) + ")";
          if (fs::exists(board.MsgFile("DROVANE.RST"))) {
            const std::vector<check::Problem> problems = ProblemsOf(board);
            if (problems.empty() ||
                (problems[0].kind != check::kRestorePendingKind && problems[0].kind != "restore-not-begun")) {
              return "drovane-check does not report the interrupted restore" + at + ":\n" + ProblemLines(problems);
            }
          }
          const fx::RunResult next =
              n % 2 == 0 ? fx::RunInProcess(board, {"-P"}) : Restore(board, {"--dropped", "--board", "200"});
          if (!next.Exited(0)) return "the next run failed" + at + ": " + next.out + next.err;
          const fx::DirectorySnapshot got = faults::ReadBase(board);
          if (!fx::SameSnapshot(got, before_) && !fx::SameSnapshot(got, after_)) {
            return "neither before nor after" + at + ": " + fx::SnapshotDifference(got, before_);
          }
          fs::remove_all(board.root);
          return std::nullopt;
        });
    faults::Tally("restore crashed (" + mode + ") at each operation, then drovane or drovane-restore", points);
  }
}

// A restore whose n-th operation fails (a write error, once) undoes what
// it appended before it ends: the base is the one before it, or, where only
// the report failed, the one after it; exit 0 only with the one after.
TEST_F(RestoreFaults, AFailedOperationLeavesTheBaseBeforeOrAfter) {
  const auto count = static_cast<std::int64_t>(trace_.size());
  const std::int64_t points =
      faults::ForEachOperation(trace_, count, [&](std::int64_t n) -> std::optional<std::string> {
        const fx::Layout board = fx::CopyBoard(packed_, temp_.path() / ("at" + std::to_string(n)));
        const fx::RunResult failed = Restore(board, args_, "fail-once:" + std::to_string(n) + ":101");
        const std::string at = " (" + faults::Operation(trace_, n) + ")";
        const fx::DirectorySnapshot got = faults::ReadBase(board);
        const bool is_after = fx::SameSnapshot(got, after_);
        if (!is_after && !fx::SameSnapshot(got, before_)) {
          return "neither before nor after" + at + ": " + fx::SnapshotDifference(got, before_);
        }
        if (failed.Exited(0) && !is_after) return "exit 0, nothing restored" + at;
        if (!failed.Exited(0) && failed.err.find("drovane-restore: ") == std::string::npos) {
          return "a failure without a word on standard error" + at;
        }
        fs::remove_all(board.root);
        return std::nullopt;
      });
  faults::Tally("restore with a failed operation", points);
}

}  // namespace
}  // namespace drovane
