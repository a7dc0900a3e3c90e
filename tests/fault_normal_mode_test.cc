// A normal-mode pack that fails or crashes at every one of its file
// operations. Whatever the operation, the run either reports the error and
// ends with its number, or it completes; and the base it leaves (once the
// replacement journal is finished, as the next run does first) is byte for
// byte the original base or the packed one, user files included. A crash
// loses every byte not flushed, and in the stricter model every directory
// change not flushed too, so the loops prove each flush the commit needs.
// A stop signal at every operation ends the run cleanly or lets it complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/backup_records.h"
#include "board_builder/random_board.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

// What a loop injects at operation n.
struct Injection {
  const char* name;
  const char* plan;  // the DROVANE_FAULT value before the index: "fail-once", "crash", ...
  int error;         // 0 for a crash
};

std::string PlanAt(const Injection& injection, std::int64_t n) {
  std::string plan = std::string(injection.plan) + ":" + std::to_string(n);
  if (injection.error != 0) plan += ":" + std::to_string(injection.error);
  return plan;
}

const std::vector<Injection>& ErrorInjections() {
  static const std::vector<Injection> kInjections = {
      {"disk full once", "fail-once", 101},   {"disk full from then on", "fail-from", 101},
      {"I/O error once", "fail-once", 100},   {"I/O error from then on", "fail-from", 100},
      {"access denied once", "fail-once", 5}, {"access denied from then on", "fail-from", 5},
  };
  return kInjections;
}

// Where no power cut is simulated (Windows), the kill alone.
const std::vector<Injection>& CrashInjections() {
  static const std::vector<Injection> kInjections = [] {
    std::vector<Injection> all = {
        {"process killed", "kill", 0},
        {"power cut", "crash", 0},
        {"power cut losing unflushed directory changes", "crash-dir", 0},
    };
    if (!kPowerCutsSimulated) all.resize(1);
    return all;
  }();
  return kInjections;
}

// The base and, for a pack with -BAK, the kept base in DROVANE.BAK, by
// upper-case path. Left out besides the .TMP copies: the kept base being
// built or replaced (DROVANE.BKN, DROVANE.BKO), which the next pack removes
// as it removes the copies, and in the manifest the pack's time and the
// digest that covers it, which differ from run to run.
fx::DirectorySnapshot State(const fx::Layout& board) {
  fx::DirectorySnapshot state =
      fx::SnapshotOf(board.msg_dir, {.subdirectories = true, .without_tmp = true, .upper_case_names = true});
  for (auto it = state.begin(); it != state.end();) {
    const bool leftover = it->first.rfind("DROVANE.BKN", 0) == 0 || it->first.rfind("DROVANE.BKO", 0) == 0;
    it = leftover ? state.erase(it) : std::next(it);
  }
  if (const auto manifest = state.find("DROVANE.BAK/BACKUP.DAT");
      manifest != state.end() && manifest->second.bytes.size() >= sizeof(BackupHeaderRecord)) {
    std::vector<std::uint8_t>& bytes = manifest->second.bytes;
    std::fill(bytes.begin() + offsetof(BackupHeaderRecord, year),
              bytes.begin() + offsetof(BackupHeaderRecord, switches), 0);
    std::fill(bytes.begin() + offsetof(BackupHeaderRecord, digest), bytes.begin() + sizeof(BackupHeaderRecord), 0);
  }
  return state;
}

bool KeepsBackup(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "-BAK") != args.end();
}

// The loops of a -BAK pack, which repeat most of a plain pack's, take one
// point in `share` of the sample the others take (and, as every sample, the
// first operation of each kind on each kind of file, the kept base's
// included): every third or fourth point where the others run all, fewer
// where the environment or a slower build samples the others already.
// On Windows, where the kept base is copied and never linked, the copies
// are the slowest part of a run under the emulator: those loops take a
// quarter of that again.
#ifdef _WIN32
constexpr std::int64_t kKeptBaseShareOnWindows = 4;
#else
constexpr std::int64_t kKeptBaseShareOnWindows = 1;
#endif

LoopSample SampleOf(const std::vector<std::string>& args, std::int64_t share) {
  LoopSample sample = SampleFromEnvironment();
  if (KeepsBackup(args)) sample.share *= share * kKeptBaseShareOnWindows;
  return sample;
}

// A small base with every kind of message a pack drops or keeps, the three
// purge rules, reply links, text out of order and users to renumber.
fx::Description SmallBoard() {
  fx::RandomOptions options;
  options.messages = 14;
  options.boards = 3;
  options.users = 3;
  options.deleted_pct = 15;
  options.expired_pct = 20;
  options.cross_linked_pct = 8;
  options.out_of_order_pct = 10;
  options.bad_header_pct = 8;
  fx::Description d = fx::RandomBoard(20261222, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

// A pack that fails before its commit removes the copies it made, so that
// they cannot fill the disk; a single failure leaves the removal able to
// work (a failure of every later operation may not).
bool LeavesCopiesBehind(const fx::Layout& board, const Injection& injection) {
  if (std::string(injection.plan) != "fail-once" || fx::FindFile(board.msg_dir, "DROVANE.JNL")) return false;
  for (const auto& entry : fs::directory_iterator(board.msg_dir)) {
    const std::string name = Upper(entry.path().filename().string());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".TMP") return true;
  }
  return false;
}

class NormalModeFaults : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    template_ = fx::Build(SmallBoard(), dir_.path() / "template");
    if (KeepsBackup(GetParam())) {
      // The kept base of an earlier pack, of another board: every
      // interruption must leave it or the new one, whole.
      fx::RandomOptions options;
      options.messages = 9;
      options.deleted_pct = 30;
      fx::Description earlier = fx::RandomBoard(20251111, options);
      earlier.settings.msg_path_form = fx::MsgPathForm::kRelative;
      const fx::Layout before = fx::Build(earlier, dir_.path() / "earlier");
      const fx::RunResult kept = fx::RunDrovane(before, {"-P", "-R", "-DEL", "-BAK"});
      ASSERT_TRUE(kept.Exited(0)) << kept;
      fs::copy(before.msg_dir / "DROVANE.BAK", template_.msg_dir / "DROVANE.BAK");
    }
    original_ = State(template_);
    const fx::Layout reference = fx::CopyBoard(template_, dir_.path() / "reference");
    fx::RunResult clean;
    trace_ = TraceOf(reference, GetParam(), &clean);
    ASSERT_TRUE(clean.Exited(0)) << clean;
    ASSERT_NE(clean.out.find("\xFE Packing Complete"), std::string::npos) << clean;
    packed_ = State(reference);
    ASSERT_NE(packed_, original_) << "the board must give the pack something to do";
    if (KeepsBackup(GetParam())) {
      ASSERT_NE(packed_.find("DROVANE.BAK/MSGHDR.BBS"), packed_.end());
      ASSERT_NE(packed_.at("DROVANE.BAK/MSGHDR.BBS"), original_.at("DROVANE.BAK/MSGHDR.BBS"));
    }
  }

  // Checks the board a faulted run left: finishes its journal on a copy and
  // compares, then lets a follow-up pack run on the board itself.
  std::optional<std::string> CheckAfter(const fx::Layout& board, const std::string& plan) {
    const fx::Layout finished = fx::CopyBoard(board, board.root.string() + "-finished");
    if (const int code = FinishJournal(finished))
      return plan + ": finishing the journal failed with " + std::to_string(code);
    const fx::DirectorySnapshot state = State(finished);
    const bool is_original = state == original_;
    if (!is_original && state != packed_) {
      return plan + ": the base is neither the original nor the packed one; against the original:" +
             fx::SnapshotDifference(state, original_) + " against the packed:" + fx::SnapshotDifference(state, packed_);
    }
    const fx::RunResult next = RunPlan(board, GetParam(), "");
    if (!next.Exited(0))
      return plan + ": the follow-up pack failed: " + ::testing::PrintToString(next.exit_code) + "\n" + next.out;
    const fx::DirectorySnapshot after = State(board);
    if (after != packed_) return plan + ": after the follow-up pack:" + fx::SnapshotDifference(after, packed_);
    return std::nullopt;
  }

  // Runs the loop of one injection over every operation of the clean run.
  // A crash is also tried after the last operation, as the run exits.
  void Loop(const Injection& injection) {
    std::atomic<int> completed{0};
    const auto operations = static_cast<std::int64_t>(trace_.size()) + (injection.error == 0 ? 1 : 0);
    const std::int64_t points = ForEachPoint(
        LoopPoints(trace_, 1, operations, SampleOf(GetParam(), 3)), [&](std::int64_t n) -> std::optional<std::string> {
          const std::string plan = PlanAt(injection, n) + " (" + Operation(trace_, n) + ")";
          const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
          const fx::RunResult run = RunPlan(board, GetParam(), PlanAt(injection, n));
          if (injection.error == 0) {
            if (!run.Exited(fx::kCrashExitCode))
              return plan + ": the run did not crash: " + ::testing::PrintToString(run.exit_code);
          } else if (run.Exited(0)) {
            ++completed;
            // An operation whose failure the program may survive (a first
            // look for MORVACFG.DAT, the log) must still leave the packed base.
            if (State(board) != packed_)
              return plan + ": the run succeeded but did not pack:" + fx::SnapshotDifference(State(board), packed_);
          } else if (!run.Exited(injection.error) || !ReportsError(run, injection.error)) {
            std::ostringstream out;
            out << plan << ": want the report of error " << injection.error << ", got " << run;
            return out.str();
          } else if (LeavesCopiesBehind(board, injection)) {
            return plan + ": the failed pack left its .TMP copies without a journal";
          }
          auto problem = CheckAfter(board, plan);
          std::error_code ec;
          fs::remove_all(board.root, ec);
          fs::remove_all(board.root.string() + "-finished", ec);
          return problem;
        });
    Tally(std::string("normal mode ") + ::testing::PrintToString(GetParam()) + ", " + injection.name, points,
          injection.error == 0 ? "" : ", " + std::to_string(completed) + " of them survived by the run");
  }

  fx::TempDir dir_;
  fx::Layout template_;
  std::vector<std::string> trace_;
  fx::DirectorySnapshot original_;
  fx::DirectorySnapshot packed_;
};

TEST_P(NormalModeFaults, AnErrorAtEveryOperationLeavesTheOldOrTheNewBase) {
  for (const Injection& injection : ErrorInjections()) {
    SCOPED_TRACE(injection.name);
    Loop(injection);
  }
}

TEST_P(NormalModeFaults, ACrashAtEveryOperationLeavesTheOldOrTheNewBase) {
  for (const Injection& injection : CrashInjections()) {
    SCOPED_TRACE(injection.name);
    Loop(injection);
  }
}

// A second crash or error, while the next run finishes the replacement that
// a crash interrupted, must leave the old or the new base all the same.
TEST_P(NormalModeFaults, AFaultWhileFinishingAnInterruptedReplacementStillLeavesTheOldOrTheNewBase) {
  std::int64_t journal_from = 0;
  for (std::size_t i = 0; i < trace_.size() && journal_from == 0; ++i) {
    if (trace_[i].find("DROVANE.JNL") != std::string::npos) journal_from = static_cast<std::int64_t>(i) + 1;
  }
  ASSERT_GT(journal_from, 0) << "the pack writes a journal";
  for (const Injection& injection : CrashInjections()) {
    SCOPED_TRACE(injection.name);
    std::int64_t states = 0;
    std::int64_t points = 0;
    for (const std::int64_t n :
         LoopPoints(trace_, journal_from, static_cast<std::int64_t>(trace_.size()) + 1, SampleOf(GetParam(), 3))) {
      const fx::Layout interrupted = fx::CopyBoard(template_, dir_.path() / ("first-" + std::to_string(n)));
      RunPlan(interrupted, GetParam(), PlanAt(injection, n));
      if (!fx::FindFile(interrupted.msg_dir, "DROVANE.JNL")) {
        fs::remove_all(interrupted.root);
        continue;
      }
      ++states;
      // The finishing ends where the journal's deletion is made durable.
      const fx::Layout probe = fx::CopyBoard(interrupted, interrupted.root.string() + "-probe");
      const std::vector<std::string> follow_up = TraceOf(probe, GetParam());
      std::int64_t finish_end = 0;
      for (std::size_t i = 0; i < follow_up.size() && finish_end == 0; ++i) {
        if (follow_up[i].find(" delete ") != std::string::npos &&
            follow_up[i].find("DROVANE.JNL") != std::string::npos) {
          finish_end = static_cast<std::int64_t>(i) + 2;
        }
      }
      if (finish_end == 0) {
        ADD_FAILURE() << PlanAt(injection, n) << ": the next run did not finish the journal";
        continue;
      }
      const Injection second_faults[] = {injection, {"disk full", "fail-once", 101}, {"denied", "fail-from", 5}};
      for (const Injection& second : second_faults) {
        points += ForEachPoint(
            LoopPoints(follow_up, 1, finish_end, SampleOf(GetParam(), 4)),
            [&](std::int64_t m) -> std::optional<std::string> {
              const std::string plan =
                  PlanAt(injection, n) + " then " + PlanAt(second, m) + " (" + Operation(follow_up, m) + ")";
              const fx::Layout board =
                  fx::CopyBoard(interrupted, dir_.path() / ("second-" + std::to_string(n) + "-" + std::to_string(m)));
              const fx::RunResult run = RunPlan(board, GetParam(), PlanAt(second, m));
              const bool ended_as_planned =
                  second.error == 0 ? run.Exited(fx::kCrashExitCode)
                                    : run.Exited(0) || (run.Exited(second.error) && ReportsError(run, second.error));
              if (!ended_as_planned) return plan + ": the second run ended with " + std::to_string(run.exit_code);
              auto problem = CheckAfter(board, plan);
              std::error_code ec;
              fs::remove_all(board.root, ec);
              fs::remove_all(board.root.string() + "-finished", ec);
              return problem;
            });
      }
      fs::remove_all(interrupted.root);
      fs::remove_all(probe.root);
    }
    EXPECT_GT(states, 0) << "some crash must leave a journal behind";
    Tally(std::string("normal mode ") + ::testing::PrintToString(GetParam()) + ", " + injection.name +
              ", then a crash, a full disk or a denied access while finishing the journal",
          points, ", after " + std::to_string(states) + " interrupted replacements");
  }
}

// The record a user who signs up appends to a user file: a named user who
// has read nothing yet (so a pack that renumbers leaves it as it is), and
// an all-zero last-read record.
std::vector<std::uint8_t> NewUserRecord(std::size_t size) {
  if (size != kUserSize) return std::vector<std::uint8_t>(size, 0);
  UserRecord user{};
  user.Name.Assign("New Caller");
  user.City.Assign("Nowhere");
  user.HighMsgRead = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&user);
  return std::vector<std::uint8_t>(bytes, bytes + sizeof user);
}

const std::pair<const char*, std::size_t> kUserFiles[] = {{"USERS.BBS", kUserSize}, {"LASTREAD.BBS", kLastReadSize}};

// As the board does on the half-replaced base: one record appended to
// USERS.BBS and one to LASTREAD.BBS, each under whatever name it has now.
void SignUp(const fx::Layout& board) {
  for (const auto& [name, size] : kUserFiles) {
    const std::vector<std::uint8_t> record = NewUserRecord(size);
    std::ofstream out(board.MsgFile(name), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  }
}

// A crash anywhere in the replacement, then a user signs up on what the
// crash left, then the next run: the run finishes the replacement and the
// new user is in the packed base, at the end of both user files.
TEST_P(NormalModeFaults, AUserWhoSignsUpAfterAnInterruptedReplacementIsKept) {
  std::int64_t journal_from = 0;
  for (std::size_t i = 0; i < trace_.size() && journal_from == 0; ++i) {
    if (trace_[i].find("DROVANE.JNL") != std::string::npos) journal_from = static_cast<std::int64_t>(i) + 1;
  }
  ASSERT_GT(journal_from, 0) << "the pack writes a journal";
  fx::DirectorySnapshot want = packed_;
  for (const auto& [name, size] : kUserFiles) {
    const std::vector<std::uint8_t> record = NewUserRecord(size);
    want[name].bytes.insert(want[name].bytes.end(), record.begin(), record.end());
  }
  const std::int64_t last = static_cast<std::int64_t>(trace_.size()) + 1;
  for (const Injection& injection : CrashInjections()) {
    SCOPED_TRACE(injection.name);
    std::atomic<int> states{0};
    const std::int64_t points =
        ForEachPoint(LoopPoints(trace_, journal_from, last), [&](std::int64_t n) -> std::optional<std::string> {
          const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("signup-" + std::to_string(n)));
          RunPlan(board, GetParam(), PlanAt(injection, n));
          std::optional<std::string> problem;
          if (fx::FindFile(board.msg_dir, "DROVANE.JNL")) {
            ++states;
            SignUp(board);
            const fx::RunResult next = RunPlan(board, GetParam(), "");
            fx::DirectorySnapshot after = State(board);
            fx::DirectorySnapshot wanted = want;
            // A journal cut short is discarded and the pack made again: the
            // base it then keeps has the new user too, and so its manifest
            // describes other user files.
            if (KeepsBackup(GetParam()) && next.out.find("Discarded an unfinished") != std::string::npos) {
              for (const auto& [name, size] : kUserFiles) {
                const std::string kept = std::string("DROVANE.BAK/") + name;
                const std::vector<std::uint8_t> record = NewUserRecord(size);
                wanted[kept].bytes.insert(wanted[kept].bytes.end(), record.begin(), record.end());
              }
              after.erase("DROVANE.BAK/BACKUP.DAT");
              wanted.erase("DROVANE.BAK/BACKUP.DAT");
            }
            if (!next.Exited(0)) {
              problem = PlanAt(injection, n) + ": the next run failed: " + ::testing::PrintToString(next.exit_code) +
                        "\n" + next.out;
            } else if (after != wanted) {
              problem = PlanAt(injection, n) + " (" + Operation(trace_, n) +
                        "): after the next run:" + fx::SnapshotDifference(after, wanted) + "\n" + next.out;
            }
          }
          std::error_code ec;
          fs::remove_all(board.root, ec);
          return problem;
        });
    EXPECT_GT(states.load(), 0) << "some crash must leave a journal behind";
    Tally(std::string("normal mode ") + ::testing::PrintToString(GetParam()) + ", " + injection.name +
              ", then a user signs up before the next run",
          points, ", " + std::to_string(states.load()) + " interrupted replacements");
  }
}

const std::string kStopped = "\xFE Stopped: nothing was replaced";

std::vector<std::string> TmpFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = Upper(entry.path().filename().string());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".TMP") found.push_back(name);
  }
  return found;
}

// The index of the first operation of `trace` that `kind` ("create") a
// file whose name holds `name`, 0 when none does.
std::int64_t FirstOperation(const std::vector<std::string>& trace, const std::string& kind, const std::string& name) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].find(" " + kind + " ") != std::string::npos && Upper(trace[i]).find(name) != std::string::npos) {
      return static_cast<std::int64_t>(i) + 1;
    }
  }
  return 0;
}

// SIGINT, SIGTERM and SIGHUP (on Windows SIGBREAK) before each operation
// of the pack. Before the pack's first copy exists the signal may simply
// end the run. From then until the journal is written the run stops with
// its line and 128 + the signal's number, its copies removed and the base
// as it was; from the journal on it completes the replacement. Never a
// half-replaced base, nor copies left behind.
TEST_P(NormalModeFaults, AStopSignalAtEveryOperationStopsWithNothingReplacedOrCompletes) {
  const std::int64_t first_copy = FirstOperation(trace_, "create", ".TMP");
  const std::int64_t journal = FirstOperation(trace_, "create", "DROVANE.JNL");
  ASSERT_GT(first_copy, 0) << "the pack writes copies";
  ASSERT_GT(journal, first_copy) << "the pack writes a journal after its copies";
  const bool logs = std::find(GetParam().begin(), GetParam().end(), "-LOG") != GetParam().end();
  for (const int signal_number : kStopSignals) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    std::atomic<int> stopped{0};
    std::atomic<int> completed{0};
    const std::int64_t points = ForEachPoint(
        LoopPoints(trace_, 1, static_cast<std::int64_t>(trace_.size()), SampleOf(GetParam(), 3)),
        [&](std::int64_t n) -> std::optional<std::string> {
          const std::string plan = "signal:" + std::to_string(n) + ":" + std::to_string(signal_number);
          const std::string what = plan + " (" + Operation(trace_, n) + ")";
          const fx::Layout board = fx::CopyBoard(
              template_, dir_.path() / ("stop-" + std::to_string(signal_number) + "-" + std::to_string(n)));
          const fx::RunResult run = RunPlan(board, GetParam(), plan);
          const fx::DirectorySnapshot state = State(board);
          const std::vector<std::string> left = TmpFilesIn(board.msg_dir);
          std::string log;
          for (const std::string& line : ReadLines(board.work_dir / "drovane.log")) log += line + "\n";
          std::error_code ec;
          fs::remove_all(board.root, ec);
          if (!left.empty()) {
            return what + ": " + left.front() + " and " + std::to_string(left.size() - 1) +
                   " more .TMP file(s) left behind\n" + ::testing::PrintToString(run);
          }
          if (run.Exited(0)) {
            ++completed;
            if (n < journal) return what + ": a stop asked before the journal did not stop the run";
            if (state != packed_)
              return what + ": completed but did not pack:" + fx::SnapshotDifference(state, packed_);
            return std::nullopt;
          }
          const bool ended_by_signal = run.signaled || EndedBy(run, signal_number);
          if (ended_by_signal && n <= first_copy && state == original_) return std::nullopt;
          if (!run.Exited(128 + signal_number) || run.out.find(kStopped) == std::string::npos) {
            return what + ": want the stop with nothing replaced, exit " + std::to_string(128 + signal_number) + "\n" +
                   ::testing::PrintToString(run);
          }
          ++stopped;
          if (n >= journal) return what + ": stopped after the journal was written";
          if (logs && log.find(kStopped) == std::string::npos) return what + ": the log does not say the run stopped";
          if (state != original_)
            return what + ": stopped, but the base changed:" + fx::SnapshotDifference(state, original_);
          return std::nullopt;
        });
    Tally(std::string("normal mode ") + ::testing::PrintToString(GetParam()) + ", stop signal " +
              std::to_string(signal_number),
          points,
          ", " + std::to_string(stopped.load()) + " stopped, " + std::to_string(completed.load()) + " completed");
    EXPECT_GT(stopped.load(), 0);
    EXPECT_GT(completed.load(), 0);
  }
}

// Renumbering with purge and cleaning touches every file, the user files
// included; the log adds failures that surface at the next operation; -BAK
// keeps the replaced base, by links of the files it replaces and a copy of
// the user files it leaves in place, and swaps it in after the renames.
INSTANTIATE_TEST_SUITE_P(Switches, NormalModeFaults,
                         ::testing::Values(std::vector<std::string>{"-P", "-R", "-DEL", "-C"},
                                           std::vector<std::string>{"-P", "-DEL", "-LOG"},
                                           std::vector<std::string>{"-P", "-DEL", "-BAK"}));

}  // namespace
}  // namespace drovane::faults
