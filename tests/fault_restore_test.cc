// drovane-restore crashed at each of its operations, sampled as the other
// loops are: after the next run the base is the one before the restore or
// the one after it, and a post the board made between the crash and that
// run stays in the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/restore_records.h"
#include "board_builder/base_files.h"
#include "rebuild/restore_record.h"
#include "support/board_copy.h"
#include "support/carried_post.h"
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

// The choices of a loop's point (the crash, the next run) drawn from its
// index by a multiplicative hash rather than its residue, so that a sample
// of one point in K still meets every pair.
std::uint32_t Draw(std::int64_t n) { return (static_cast<std::uint32_t>(n) * 2654435761U) >> 16U; }

// The subjects of the live headers of `headers`, sorted.
std::vector<std::string> LiveSubjects(const std::vector<HdrRecord>& headers) {
  std::vector<std::string> subjects;
  for (const HdrRecord& h : headers) {
    if (h.IsLive()) subjects.push_back(fx::SubjectOf(h));
  }
  std::sort(subjects.begin(), subjects.end());
  return subjects;
}

// Empty when the base holds `post` live, once, with its text as the board
// wrote it; else what is wrong.
std::string PostDifference(const fx::Layout& board, const fx::WrittenPost& post) {
  const auto headers = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));
  const auto text = fx::ReadBytes(board.MsgFile("MSGTXT.BBS"));
  const std::string subject = fx::SubjectOf(post.header);
  const HdrRecord* found = nullptr;
  for (const HdrRecord& h : headers) {
    if (!h.IsLive() || fx::SubjectOf(h) != subject) continue;
    if (found != nullptr) return "the post is in the base twice";
    found = &h;
  }
  if (found == nullptr) return "the post is not in the base";
  if (found->NumRecs.Get() != post.header.NumRecs.Get()) return "the post's header lost its length";
  const std::size_t at = static_cast<std::size_t>(found->StartRec.Get()) * kTxtSize;
  if (at + post.text.size() > text.size() || std::memcmp(text.data() + at, post.text.data(), post.text.size()) != 0) {
    return "the post's text is not where its header points";
  }
  return {};
}

// A restore crashed at each of its operations, then a post the way the
// board makes one (header, text, index and addressee records appended,
// MSGINFO.BBS rewritten), then the next run of drovane (a pack, or the
// index rebuild) or of drovane-restore: the post is in the base with its
// text, no restored message is live unless the restore had committed, and
// drovane-check finds the base sound. Where the record stood, drovane-check
// says beforehand that the board posted since, and the run that the posts
// were kept.
TEST_F(RestoreFaults, APostMadeAfterAnInterruptedRestoreIsKept) {
  const std::vector<std::string> before_live = LiveSubjects(fx::ReadRecords<HdrRecord>(packed_.MsgFile("MSGHDR.BBS")));
  const auto count = static_cast<std::int64_t>(trace_.size()) + 1;
  const std::int64_t points =
      faults::ForEachOperation(trace_, count, [&](std::int64_t n) -> std::optional<std::string> {
        const std::uint32_t draw = Draw(n);
        const std::string mode = draw % 2 == 0 ? faults::CrashMode("crash-dir") : std::string("kill");
        const fx::Layout board = fx::CopyBoard(packed_, temp_.path() / ("posted" + std::to_string(n)));
        const fx::RunResult crashed = Restore(board, args_, mode + ":" + std::to_string(n));
        if (!crashed.Exited(fx::kCrashExitCode)) return "the crashed run ended " + std::to_string(crashed.exit_code);
        const std::vector<std::string> next_args[] = {{"-P"}, {"--dropped", "--board", "200"}, {"-I"}};
        const std::uint32_t which = draw / 2 % 3;
        const std::vector<std::string>& next_run = next_args[which];
        const std::string at = " (" + mode + " at " + faults::Operation(trace_, n) + ", then " + next_run.front() + ")";
        RestoreRecordState state = RestoreRecordState::kNone;
        platform::HostSystem host;
        if (InspectRestoreRecord(host, board.MsgFile("DROVANE.RST").string(), &state) != 0) return "unreadable record";
        const bool committed = state == RestoreRecordState::kNone && fx::SameSnapshot(faults::ReadBase(board), after_);
        std::vector<std::string> want =
            committed ? LiveSubjects(fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"))) : before_live;
        const fx::WrittenPost post = fx::PostAndKeep(board, fx::TodaysPost("After the crash", {"still here"}));
        want.push_back("After the crash");
        std::sort(want.begin(), want.end());
        if (state == RestoreRecordState::kInterrupted) {
          const std::vector<check::Problem> problems = ProblemsOf(board);
          if (problems.empty() || problems[0].text.find("the board posted since") == std::string::npos) {
            return "drovane-check does not say the board posted since" + at + ":\n" + ProblemLines(problems);
          }
        }

        const fx::RunResult next = which == 1 ? Restore(board, next_run) : fx::RunInProcess(board, next_run);
        if (!next.Exited(0)) return "the next run failed" + at + ": " + next.out + next.err;
        if (fs::exists(board.MsgFile("DROVANE.RST"))) return "the record stays" + at;
        if (std::string wrong = PostDifference(board, post); !wrong.empty()) return wrong + at;
        const std::vector<std::string> got = LiveSubjects(fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS")));
        if (got != want) {
          std::string listed;
          for (const std::string& subject : got) listed += " [" + subject + "]";
          return "the live messages are not the ones before the restore and the post" + at + ":" + listed;
        }
        if (const auto problems = ProblemsOf(board); !problems.empty()) {
          return "drovane-check finds" + at + ":\n" + ProblemLines(problems);
        }
        if (state == RestoreRecordState::kInterrupted &&
            next.out.find(kRestoreRolledBackPostsKept) == std::string::npos) {
          return "the next run does not say the posts were kept" + at + ": " + next.out;
        }
        fs::remove_all(board.root);
        return std::nullopt;
      });
  faults::Tally("restore crashed at each operation, a post, then drovane -P, -I or drovane-restore", points);
}

// The roll-back around a post crashed in turn: a restore killed once its
// headers are on disk, a post, then the index rebuild crashed at each
// operation of the roll-back it starts with, then drovane-restore or a
// pack: the
// roll-back is done again to the same end, the post kept, no restored
// message live, the base sound.
TEST_F(RestoreFaults, ARollBackAroundAPostCrashedAnywhereIsDoneAgain) {
  std::int64_t headers_on_disk = 0;
  for (std::size_t k = 0; k < trace_.size() && headers_on_disk == 0; ++k) {
    const std::string& line = trace_[k];
    if (line.find(" sync ") != std::string::npos && line.find("MSGHDR.BBS") != std::string::npos) {
      headers_on_disk = static_cast<std::int64_t>(k) + 2;  // the operation after that flush
    }
  }
  ASSERT_GT(headers_on_disk, 0) << "the restore never flushes MSGHDR.BBS";
  const fx::Layout posted = fx::CopyBoard(packed_, temp_.path() / "posted");
  ASSERT_TRUE(Restore(posted, args_, "kill:" + std::to_string(headers_on_disk)).Exited(fx::kCrashExitCode));
  ASSERT_TRUE(fs::exists(posted.MsgFile("DROVANE.RST")));
  const fx::WrittenPost post = fx::PostAndKeep(posted, fx::TodaysPost("After the crash", {"still here"}));
  std::vector<std::string> want = LiveSubjects(fx::ReadRecords<HdrRecord>(packed_.MsgFile("MSGHDR.BBS")));
  want.push_back("After the crash");
  std::sort(want.begin(), want.end());

  const fx::Layout traced = fx::CopyBoard(posted, temp_.path() / "traced");
  const fs::path trace_file = temp_.path() / "rollback.trace";
  const fx::RunResult clean = fx::RunInProcess(traced, {"-I"}, "", {{"DROVANE_FAULT_TRACE", trace_file.string()}});
  ASSERT_TRUE(clean.Exited(0)) << clean;
  ASSERT_NE(clean.out.find(kRestoreRolledBackPostsKept), std::string::npos) << clean.out;
  const std::vector<std::string> trace = faults::ReadLines(trace_file);

  // The roll-back's operations, up to the flush of the directory that
  // makes the record's deletion durable; the index rebuild after it has
  // loops of its own.
  std::int64_t count = 0;
  for (std::size_t k = 0; k < trace.size() && count == 0; ++k) {
    if (trace[k].find(" delete ") != std::string::npos && trace[k].find("DROVANE.RST") != std::string::npos) {
      count = static_cast<std::int64_t>(k) + 2;
    }
  }
  ASSERT_GT(count, 0) << "the roll-back never deletes DROVANE.RST";
  const std::int64_t points = faults::ForEachOperation(trace, count, [&](std::int64_t n) -> std::optional<std::string> {
    const std::string mode = Draw(n) % 2 == 0 ? faults::CrashMode("crash-dir") : std::string("kill");
    const fx::Layout board = fx::CopyBoard(posted, temp_.path() / ("again" + std::to_string(n)));
    const fx::RunResult crashed = fx::RunInProcess(board, {"-I"}, mode + ":" + std::to_string(n));
    if (!crashed.Exited(fx::kCrashExitCode)) return "the crashed run ended " + std::to_string(crashed.exit_code);
    const std::string at = " (" + mode + " at " + faults::Operation(trace, n) + ")";
    const fx::RunResult next =
        Draw(n) / 2 % 3 == 0 ? fx::RunInProcess(board, {"-P"}) : Restore(board, {"--dropped", "--board", "200"});
    if (!next.Exited(0)) return "the next run failed" + at + ": " + next.out + next.err;
    if (fs::exists(board.MsgFile("DROVANE.RST"))) return "the record stays" + at;
    if (std::string wrong = PostDifference(board, post); !wrong.empty()) return wrong + at;
    if (LiveSubjects(fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"))) != want) {
      return "the live messages are not the ones before the restore and the post" + at;
    }
    if (const auto problems = ProblemsOf(board); !problems.empty()) {
      return "drovane-check finds" + at + ":\n" + ProblemLines(problems);
    }
    fs::remove_all(board.root);
    return std::nullopt;
  });
  faults::Tally("roll-back around a post crashed at each operation, then drovane-restore or -P", points);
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
