// A write-in-place pack interrupted at every one of its file operations (by
// an error, a crash, a crash that loses the unflushed writes of any set of
// files, a second crash while the next run finishes it, a stop signal),
// then the same command run again: the next run finishes the interrupted
// pack, and the base ends as the uninterrupted pack leaves it, byte for
// byte. An interruption before the pack's first write leaves the base as
// it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/in_place_records.h"
#include "board_builder/post_date.h"
#include "board_builder/random_board.h"
#include "platform/error_numbers.h"
#include "support/carried_post.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

constexpr char kProgress[] = "DROVANE.WIP";
const std::string kFinished = "\xFE Finished an interrupted write-in-place pack";
const std::string kStopped = "\xFE Stopped at a safe point: the next run finishes the pack";
const std::string kDamaged =
    "\xFE DROVANE.WIP is damaged: the interrupted pack cannot be finished; restore the base from a copy";
const char* const kBaseFiles[] = {"MSGHDR.BBS",  "MSGTXT.BBS", "MSGIDX.BBS",  "MSGTOIDX.BBS",
                                  "MSGINFO.BBS", "USERS.BBS",  "LASTREAD.BBS"};

// Where the pieces of a progress record lie, read from its bytes: the
// plan, the newest checkpoint and its slot, and its redo area.
struct RecordView {
  InPlacePlanRecord plan{};
  int newest_slot = -1;
  InPlaceCheckpoint2 now{};
  InPlaceCheckpoint2 older{};  // in the other slot
  std::int64_t Slot(int slot) const { return kSlotOffset + slot * kSlotSize; }
  std::int64_t NewestRedo() const {
    return RedoOffset(plan.survivors.Get()) +
           static_cast<std::int64_t>(now.body.sequence.Get() % 2) * plan.redo_bytes.Get();
  }
};

RecordView ViewOf(const std::vector<std::uint8_t>& bytes) {
  RecordView view;
  std::memcpy(&view.plan, bytes.data(), sizeof view.plan);
  std::uint64_t newest = 0;
  for (int slot = 0; slot < 2; ++slot) {
    InPlaceCheckpointSector first{};
    std::memcpy(&first, bytes.data() + view.Slot(slot), sizeof first);
    if (first.sequence.Get() > newest) {
      newest = first.sequence.Get();
      view.newest_slot = slot;
    }
  }
  if (view.newest_slot < 0) return view;
  const auto read_slot = [&](int slot, InPlaceCheckpoint2& checkpoint) {
    std::vector<std::uint8_t> payload;
    for (int i = 0; i < kCheckpointSectors; ++i) {
      InPlaceCheckpointSector sector{};
      std::memcpy(&sector, bytes.data() + view.Slot(slot) + i * kCheckpointSectorBytes, sizeof sector);
      payload.insert(payload.end(), sector.payload, sector.payload + sizeof sector.payload);
    }
    std::memcpy(&checkpoint, payload.data(), sizeof checkpoint);
  };
  read_slot(view.newest_slot, view.now);
  read_slot(1 - view.newest_slot, view.older);
  return view;
}

// Whether a progress record holds a plan in force: whole up to its survivor
// table, with a checkpoint written. Else the pack never began.
bool InForce(const fx::DirectorySnapshot& state) {
  const auto record = state.find(kProgress);
  if (record == state.end() || record->second.bytes.size() < static_cast<std::size_t>(kTableOffset)) return false;
  return ViewOf(record->second.bytes).newest_slot >= 0;
}

// Bases with every kind of message a pack drops or keeps: deleted, expired,
// cross-linked, out of order, bad headers, and boards that keep only so
// many messages (a count that an interrupted pack must not apply twice).
struct InPlaceBoard {
  const char* name;
  int messages;
  int text_records;
  int users;
  // The free space every disk reports: a nearly full disk makes the pack
  // work in many small chunks and use its redo area.
  const char* free_space;
};

// For gtest, which names the row by it.
void PrintTo(const InPlaceBoard& board, std::ostream* os) { *os << board.name; }

// A text file several times what a safe point saves, on a disk with room
// for redo areas larger than that: the text phase saves at its first safe
// points only, and its later runs fill the gap alone.
const InPlaceBoard kBoards[] = {
    {"SmallBoardPlentyOfSpace", 40, 0, 4, ""},
    {"NearlyFullDisk", 300, 6000, 300, "120000"},
    {"LongTextPlentyOfSpace", 150, 6000, 20, ""},
};

fx::Description BoardOf(const InPlaceBoard& b) {
  fx::RandomOptions options;
  options.messages = b.messages;
  options.text_records = b.text_records;
  options.boards = 3;
  options.users = b.users;
  options.deleted_pct = 15;
  options.expired_pct = 20;
  options.cross_linked_pct = 8;
  options.out_of_order_pct = 10;
  options.bad_header_pct = 8;
  options.keep_cnt_boards_pct = 60;
  fx::Description d = fx::RandomBoard(20261223, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

const std::vector<std::string> kSwitches = {"-P", "-W", "-R", "-DEL", "-C"};

class WriteInPlaceFaults : public ::testing::TestWithParam<InPlaceBoard> {
 protected:
  void SetUp() override {
    if (*GetParam().free_space != '\0') env_["DROVANE_FAULT_FREE_SPACE"] = GetParam().free_space;
    template_ = fx::Build(BoardOf(GetParam()), dir_.path() / "template");
    original_ = ReadBase(template_);
    const fx::Layout reference = fx::CopyBoard(template_, dir_.path() / "reference");
    fx::RunResult clean;
    trace_ = Trace(reference, &clean);
    ASSERT_TRUE(clean.Exited(0)) << clean;
    packed_ = ReadBase(reference);
    ASSERT_NE(packed_, original_);
    ASSERT_EQ(packed_.count(kProgress), 0u) << "a pack that completes removes its progress record";
  }

  // A board of its own holding `state` as its message base.
  fx::Layout BoardWith(const fx::DirectorySnapshot& state, const std::string& name) {
    fx::Layout board = fx::CopyBoard(template_, dir_.path() / name);
    for (const auto& entry : fs::directory_iterator(board.msg_dir)) {
      if (state.count(Upper(entry.path().filename().string())) == 0) fs::remove(entry.path());
    }
    for (const auto& [file, entry] : state) fx::WriteBytes(board.msg_dir / file, entry.bytes);
    return board;
  }

  // What an interrupted run left: without a progress record the base is
  // the old one or the packed one; with one, the next run of the same
  // command finishes the pack and says so.
  std::optional<std::string> CheckFinishes(const fx::DirectorySnapshot& state, const std::string& name) {
    if (state.count(kProgress) == 0) {
      if (state == original_ || state == packed_) return std::nullopt;
      return "no progress record, yet the base is neither the old one nor the packed one; against the old:" +
             fx::SnapshotDifference(state, original_) + " against the packed:" + fx::SnapshotDifference(state, packed_);
    }
    // A record cut short while it was begun: nothing of the base was
    // written yet, and the next run packs as if it were not there.
    fx::DirectorySnapshot base = state;
    base.erase(kProgress);
    const bool begun = base != original_;
    const fx::Layout board = BoardWith(state, name);
    const fx::RunResult next = Run(board, "");
    const fx::DirectorySnapshot after = ReadBase(board);
    std::error_code ec;
    fs::remove_all(board.root, ec);
    if (!next.Exited(0)) return "the next run failed:\n" + ::testing::PrintToString(next);
    if (begun && next.out.find(kFinished) == std::string::npos) return "the next run did not say it finished the pack";
    if (after != packed_) return "the next run left another base:" + fx::SnapshotDifference(after, packed_);
    return std::nullopt;
  }

  // The states a power cut at this point can leave: for each set of the
  // files with unflushed writes, those writes lost.
  static std::vector<std::pair<std::string, fx::DirectorySnapshot>> PowerCutStates(const fx::Layout& board,
                                                                                   const fs::path& images) {
    const fx::DirectorySnapshot killed = ReadBase(board);
    std::vector<std::pair<std::string, std::optional<Bytes>>> lost;
    for (const std::string& line : ReadLines(images / "MANIFEST")) {
      const auto tab = line.find('\t');
      const fs::path path = line.substr(0, tab);
      if (fs::weakly_canonical(path.parent_path()) != fs::weakly_canonical(board.msg_dir)) continue;
      const std::string image = line.substr(tab + 1);
      lost.emplace_back(Upper(path.filename().string()),
                        image == "-" ? std::nullopt : std::optional<Bytes>(fx::ReadBytes(images / image)));
    }
    std::vector<std::pair<std::string, fx::DirectorySnapshot>> states;
    for (std::size_t set = 0; set < (std::size_t{1} << lost.size()); ++set) {
      fx::DirectorySnapshot state = killed;
      std::string losses;
      for (std::size_t i = 0; i < lost.size(); ++i) {
        if ((set & (std::size_t{1} << i)) == 0) continue;
        losses += " " + lost[i].first;
        if (lost[i].second) {
          state[lost[i].first].bytes = *lost[i].second;
        } else {
          state.erase(lost[i].first);
        }
      }
      states.emplace_back(losses.empty() ? " none" : losses, std::move(state));
    }
    return states;
  }

  // Packs killed where a checkpoint after the first is in force and saved
  // records for the chunk after it: the first such point of each phase, by
  // phase, with the base each left.
  void KillInEachPhase(std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>>* killed) {
    const auto ops = static_cast<std::int64_t>(trace_.size());
    for (std::int64_t n = 2; n <= ops && killed->size() < 3; ++n) {
      // A checkpoint comes into force with the flush of the record, so only
      // the points right after one are tried.
      const std::string& before = trace_[static_cast<std::size_t>(n - 2)];
      if (before.find(" sync ") == std::string::npos || before.find(kProgress) == std::string::npos) continue;
      const fx::Layout board = fx::CopyBoard(template_, dir_.path() / "kill");
      ASSERT_TRUE(Run(board, "kill:" + std::to_string(n)).Exited(fx::kCrashExitCode));
      fx::DirectorySnapshot state = ReadBase(board);
      fs::remove_all(board.root);
      if (state.count(kProgress) == 0 || state[kProgress].bytes.size() < static_cast<std::size_t>(kTableOffset))
        continue;
      const RecordView view = ViewOf(state[kProgress].bytes);
      const int phase = view.now.body.phase;
      if (view.now.body.sequence.Get() < 2 || view.now.redo_bytes.Get() == 0 || killed->count(phase) != 0) continue;
      killed->emplace(phase, std::make_pair(n, std::move(state)));
    }
  }

  // The same kills one step later: at the first write to the base after
  // each of `killed`, the chunk after its safe point under way.
  void KillAfterTheNextWrite(const std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>>& killed,
                             std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>>* later) {
    const auto ops = static_cast<std::int64_t>(trace_.size());
    for (const auto& [phase, point] : killed) {
      for (std::int64_t n = point.first + 1; n <= ops; ++n) {
        const std::string& before = trace_[static_cast<std::size_t>(n - 2)];
        if (before.find(" write ") == std::string::npos || before.find(kProgress) != std::string::npos) continue;
        const fx::Layout board = fx::CopyBoard(template_, dir_.path() / "kill-later");
        ASSERT_TRUE(Run(board, "kill:" + std::to_string(n)).Exited(fx::kCrashExitCode));
        fx::DirectorySnapshot state = ReadBase(board);
        fs::remove_all(board.root);
        if (state.count(kProgress) == 0) break;
        const RecordView view = ViewOf(state[kProgress].bytes);
        if (view.now.body.phase == phase && view.now.body.sequence.Get() >= 2 && view.now.redo_bytes.Get() > 0) {
          later->emplace(phase, std::make_pair(n, std::move(state)));
        }
        break;
      }
    }
  }

  // A run of the same command under `plan`, on the disk of this case.
  fx::RunResult Run(const fx::Layout& board, const std::string& plan,
                    std::map<std::string, std::string> env = {}) const {
    env.insert(env_.begin(), env_.end());
    return RunPlan(board, kSwitches, plan, env);
  }
  // A run under `plan` on a copy of the board, and the base it left.
  std::pair<fx::RunResult, fx::DirectorySnapshot> RunOnACopy(const std::string& plan, const std::string& name) {
    const fx::Layout board = fx::CopyBoard(template_, dir_.path() / name);
    fx::RunResult run = Run(board, plan);
    fx::DirectorySnapshot state = ReadBase(board);
    std::error_code ec;
    fs::remove_all(board.root, ec);
    return {std::move(run), std::move(state)};
  }
  std::vector<std::string> Trace(const fx::Layout& board, fx::RunResult* result) const {
    const fs::path trace = board.root / "operations.trace";
    *result = Run(board, "", {{"DROVANE_FAULT_TRACE", trace.string()}});
    return ReadLines(trace);
  }

  using Bytes = std::vector<std::uint8_t>;

  std::map<std::string, std::string> env_;
  fx::TempDir dir_;
  fx::Layout template_;
  std::vector<std::string> trace_;
  fx::DirectorySnapshot original_, packed_;
};

TEST_P(WriteInPlaceFaults, AnErrorAtEveryOperationIsFinishedByTheNextRun) {
  const std::vector<std::pair<const char*, int>> injections = {{"fail-once", 101}, {"fail-from", 101},
                                                               {"fail-once", 100}, {"fail-from", 100},
                                                               {"fail-once", 5},   {"fail-from", 5}};
  for (const auto& [mode, error] : injections) {
    std::atomic<int> finished{0};
    const std::int64_t points = ForEachOperation(
        trace_, static_cast<std::int64_t>(trace_.size()),
        [&, mode = mode, error = error](std::int64_t n) -> std::optional<std::string> {
          const std::string plan = std::string(mode) + ":" + std::to_string(n) + ":" + std::to_string(error);
          const std::string what = plan + " (" + Operation(trace_, n) + ")";
          const auto [run, state] = RunOnACopy(plan, "run-" + std::to_string(n));
          if (run.Exited(0)) {
            if (state != packed_)
              return what + ": the run succeeded but did not pack:" + fx::SnapshotDifference(state, packed_);
            return std::nullopt;
          }
          if (!run.Exited(error) || !ReportsError(run, error)) {
            return what + ": want the report of error " + std::to_string(error) + "\n" + ::testing::PrintToString(run);
          }
          if (state.count(kProgress) != 0) ++finished;
          if (auto problem = CheckFinishes(state, "next-" + std::to_string(n))) return what + ": " + *problem;
          return std::nullopt;
        });
    Tally(std::string("write-in-place ") + mode + " " + std::to_string(error), points,
          ", finished by the next run " + std::to_string(finished.load()));
  }
}

TEST_P(WriteInPlaceFaults, ACrashAtEveryOperationIsFinishedByTheNextRun) {
  if (!kPowerCutsSimulated) {
    // No power cut on Windows: the process is killed at every operation
    // instead, every write it made kept, and the next run finishes.
    std::atomic<std::int64_t> finished{0};
    const std::int64_t points = ForEachOperation(
        trace_, static_cast<std::int64_t>(trace_.size()) + 1, [&](std::int64_t n) -> std::optional<std::string> {
          const std::string what = "kill:" + std::to_string(n) + " (" + Operation(trace_, n) + ")";
          const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
          const fx::RunResult run = Run(board, "kill:" + std::to_string(n));
          if (!run.Exited(fx::kCrashExitCode)) return what + ": the run did not crash";
          const fx::DirectorySnapshot state = ReadBase(board);
          if (state.count(kProgress) != 0) ++finished;
          std::optional<std::string> problem = CheckFinishes(state, "next-" + std::to_string(n));
          std::error_code ec;
          fs::remove_all(board.root, ec);
          if (problem) return what + ": " + *problem;
          return std::nullopt;
        });
    Tally("write-in-place kill", points, ", finished by the next run " + std::to_string(finished.load()));
    return;
  }
  std::atomic<std::int64_t> states{0};
  std::atomic<std::int64_t> finished{0};
  const std::int64_t points = ForEachOperation(
      trace_, static_cast<std::int64_t>(trace_.size()) + 1, [&](std::int64_t n) -> std::optional<std::string> {
        const std::string what = "crash-save:" + std::to_string(n) + " (" + Operation(trace_, n) + ")";
        const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
        const fs::path images = board.root / "power-cut";
        fs::create_directories(images);
        const fx::RunResult run =
            Run(board, "crash-save:" + std::to_string(n), {{"DROVANE_FAULT_SAVE", images.string()}});
        if (!run.Exited(fx::kCrashExitCode)) return what + ": the run did not crash";
        std::optional<std::string> problem;
        int k = 0;
        for (const auto& [losses, state] : PowerCutStates(board, images)) {
          ++states;
          if (state.count(kProgress) != 0) ++finished;
          problem = CheckFinishes(state, "next-" + std::to_string(n) + "-" + std::to_string(++k));
          if (problem) {
            problem = what + ", unflushed writes lost in:" + losses + ": " + *problem;
            break;
          }
        }
        std::error_code ec;
        fs::remove_all(board.root, ec);
        return problem;
      });
  Tally("write-in-place crash", points,
        ", " + std::to_string(states.load()) + " power-cut states, " + std::to_string(finished.load()) +
            " finished by the next run");
}

// A safe point flushes the progress record and the data the chunks before
// it wrote as one operation, the record first. A power cut between the two
// leaves the new checkpoint on disk and the data it seals not: the next run
// tells so by the files and finishes from the checkpoint before it. Every
// such point of the pack, with every set of files losing what they had not
// flushed, ends as a clean pack.
TEST_P(WriteInPlaceFaults, APowerCutBetweenTheRecordAndItsDataFallsBack) {
  if (!kPowerCutsSimulated) GTEST_SKIP() << "no power cut on this system";
  std::int64_t points = 0;
  std::int64_t fell_back = 0;
  for (std::size_t i = 1; i < trace_.size(); ++i) {
    const std::string& record = trace_[i - 1];
    const std::string& data = trace_[i];
    if (record.find(" sync ") == std::string::npos || record.find(kProgress) == std::string::npos ||
        data.find(" sync ") == std::string::npos || data.find(kProgress) != std::string::npos) {
      continue;
    }
    const auto n = static_cast<std::int64_t>(i + 1);  // the data's flush, the record's done
    ++points;
    SCOPED_TRACE("crash-save:" + std::to_string(n) + " (" + Operation(trace_, n) + ")");
    const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("between-" + std::to_string(n)));
    const fs::path images = board.root / "power-cut";
    fs::create_directories(images);
    ASSERT_TRUE(Run(board, "crash-save:" + std::to_string(n), {{"DROVANE_FAULT_SAVE", images.string()}})
                    .Exited(fx::kCrashExitCode));
    for (const auto& [losses, state] : PowerCutStates(board, images)) {
      // The record kept its checkpoint while a data file lost writes.
      if (losses.find(kProgress) == std::string::npos && losses != " none") ++fell_back;
      const std::optional<std::string> problem = CheckFinishes(state, "between-next-" + std::to_string(n));
      EXPECT_FALSE(problem.has_value()) << "unflushed writes lost in:" << losses << ": " << problem.value_or("");
    }
    fs::remove_all(board.root);
  }
  EXPECT_GT(points, 0) << "no safe point flushes data with the record";
  EXPECT_GT(fell_back, 0) << "no power cut left a checkpoint without its data";
  Tally("write-in-place power cut inside a safe point", points, ", " + std::to_string(fell_back) + " fell back");
}

// The run that finishes an interrupted pack is itself cut off, at every one
// of its operations, by a power cut: the run after it finishes the pack.
TEST_P(WriteInPlaceFaults, ACrashWhileFinishingIsFinishedByTheRunAfter) {
  // First crashes spread over the pack's phases.
  std::vector<std::int64_t> first_crashes;
  const auto ops = static_cast<std::int64_t>(trace_.size());
  for (int part = 1; part <= 8; ++part) first_crashes.push_back(ops * part / 9);
  std::atomic<std::int64_t> second_points{0};
  for (const std::int64_t first : first_crashes) {
    SCOPED_TRACE("first crash before " + Operation(trace_, first));
    const fx::Layout interrupted = fx::CopyBoard(template_, dir_.path() / ("first-" + std::to_string(first)));
    ASSERT_TRUE(Run(interrupted, CrashMode("crash") + ":" + std::to_string(first)).Exited(fx::kCrashExitCode));
    const fx::DirectorySnapshot state = ReadBase(interrupted);
    if (state.count(kProgress) == 0) continue;
    const fx::Layout traced = fx::CopyBoard(interrupted, dir_.path() / "traced");
    fx::RunResult finishing;
    const std::vector<std::string> finishing_trace = Trace(traced, &finishing);
    ASSERT_TRUE(finishing.Exited(0)) << finishing;
    second_points += ForEachOperation(
        finishing_trace, static_cast<std::int64_t>(finishing_trace.size()),
        [&](std::int64_t n) -> std::optional<std::string> {
          const std::string what = "second crash:" + std::to_string(n) + " (" + Operation(finishing_trace, n) + ")";
          const fx::Layout board = fx::CopyBoard(interrupted, dir_.path() / ("second-" + std::to_string(n)));
          const fx::RunResult run = Run(board, CrashMode("crash") + ":" + std::to_string(n));
          if (!run.Exited(fx::kCrashExitCode)) return what + ": the run did not crash";
          const fx::DirectorySnapshot after_second = ReadBase(board);
          std::error_code ec;
          fs::remove_all(board.root, ec);
          if (auto problem = CheckFinishes(after_second, "third-" + std::to_string(n))) return what + ": " + *problem;
          return std::nullopt;
        });
    std::error_code ec;
    fs::remove_all(interrupted.root, ec);
  }
  Tally("write-in-place crash while finishing", second_points.load());
}

// A record of the version before, which flushed the data of its chunks
// before the checkpoint that vouches for it, is still finished as such: the
// same kills, the record's version put back, end as the same clean pack.
TEST_P(WriteInPlaceFaults, ARecordOfTheVersionBeforeIsFinished) {
  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> killed;
  KillInEachPhase(&killed);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(killed.empty());
  for (const auto& [phase, point] : killed) {
    SCOPED_TRACE("killed at " + std::to_string(point.first) + ", phase " + std::to_string(phase));
    fx::DirectorySnapshot state = point.second;
    std::vector<std::uint8_t>& bytes = state[kProgress].bytes;
    InPlacePlanRecord plan{};
    std::memcpy(&plan, bytes.data(), sizeof plan);
    std::memcpy(plan.magic, kInPlaceMagic3, sizeof plan.magic);
    plan.digest = Fnv1a64(&plan, sizeof plan - sizeof plan.digest);
    std::memcpy(bytes.data(), &plan, sizeof plan);
    const fx::Layout board = BoardWith(state, "version-3");
    const fx::RunResult next = Run(board, "");
    const fx::DirectorySnapshot after = ReadBase(board);
    fs::remove_all(board.root);
    EXPECT_TRUE(next.Exited(0)) << next;
    EXPECT_EQ(after, packed_) << fx::SnapshotDifference(after, packed_);
  }
}

// The run after the crash need not have the interrupted pack's switches:
// a plain pack or an index rebuild finishes it by those in its progress
// record (renumbering, purging, cleaning), killed in any phase, to the
// bytes of the pack never interrupted (and, for the index rebuild, then
// reindexed).
TEST_P(WriteInPlaceFaults, AnInterruptedPackIsFinishedByItsOwnSwitches) {
  const std::vector<std::string> reindex = {"-I"};
  const fx::Layout reindexed = BoardWith(packed_, "reindexed");
  ASSERT_TRUE(RunPlan(reindexed, reindex, "", env_).Exited(0));
  const std::map<std::string, fx::DirectorySnapshot> want = {{"-P", packed_}, {"-I", ReadBase(reindexed)}};

  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> killed;
  KillInEachPhase(&killed);
  ASSERT_FALSE(killed.empty());
  int finished = 0;
  for (const auto& [phase, kill] : killed) {
    // A base still as the pack found it is packed afresh, by the new run's
    // own switches.
    fx::DirectorySnapshot base = kill.second;
    base.erase(kProgress);
    if (base == original_) continue;
    ++finished;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-P"}, reindex}) {
      SCOPED_TRACE("killed at " + Operation(trace_, kill.first) + ", then " + args[0]);
      const fx::Layout board = BoardWith(kill.second, "own-" + std::to_string(phase) + args[0]);
      const fx::RunResult next = RunPlan(board, args, "", env_);
      EXPECT_TRUE(next.Exited(0)) << next;
      EXPECT_NE(next.out.find(kFinished), std::string::npos) << next;
      const fx::DirectorySnapshot& expected = want.at(args[0]);
      EXPECT_EQ(ReadBase(board), expected) << fx::SnapshotDifference(ReadBase(board), expected);
    }
  }
  EXPECT_GT(finished, 0) << "no kill point left a base the pack had written";
}

// SIGINT, SIGTERM or SIGHUP (on Windows SIGBREAK) at any moment: before the
// pack's first write the signal ends the run and the base is as it was;
// from then on the run goes on to its next safe point and stops there, and
// the next run finishes the pack.
TEST_P(WriteInPlaceFaults, AStopSignalEndsTheRunAtASafePoint) {
  const auto& signals = kStopSignals;
  std::atomic<int> stopped{0};
  const std::int64_t points = ForEachOperation(
      trace_, static_cast<std::int64_t>(trace_.size()), [&](std::int64_t n) -> std::optional<std::string> {
        const int signal_number = signals[n % 3];
        const std::string plan = "signal:" + std::to_string(n) + ":" + std::to_string(signal_number);
        const std::string what = plan + " (" + Operation(trace_, n) + ")";
        const auto [run, state] = RunOnACopy(plan, "run-" + std::to_string(n));
        if (run.signaled || EndedBy(run, signal_number)) {
          if (!EndedBy(run, signal_number)) return what + ": ended by another signal";
          if (state != original_ && state != packed_) return what + ": ended by the signal with the pack half done";
          return std::nullopt;
        }
        if (run.Exited(0)) {
          if (state != packed_)
            return what + ": the run succeeded but did not pack:" + fx::SnapshotDifference(state, packed_);
          return std::nullopt;
        }
        if (!run.Exited(128 + signal_number) || run.out.find(kStopped) == std::string::npos) {
          return what + ": want the stop at a safe point, exit " + std::to_string(128 + signal_number) + "\n" +
                 ::testing::PrintToString(run);
        }
        ++stopped;
        if (state.count(kProgress) == 0) return what + ": stopped without a progress record";
        if (auto problem = CheckFinishes(state, "next-" + std::to_string(n))) return what + ": " + *problem;
        return std::nullopt;
      });
  Tally("write-in-place stop signal", points, ", stopped at a safe point " + std::to_string(stopped.load()));
  EXPECT_GT(stopped.load(), 0);
}

// A record damaged after its plan came into force, in a way no crash or
// power cut leaves it, is neither deleted nor worked around: the run stops
// with the base and the record as they were. Damage that the next write
// explains (the redo area the next safe point would fill), or a power cut
// in the middle of the last safe point (the newest checkpoint's redo area,
// the checkpoint before it standing), is finished.
TEST_P(WriteInPlaceFaults, ADamagedRecordStopsTheRunAndStays) {
  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> killed;
  KillInEachPhase(&killed);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(killed.empty()) << "no kill point with saved records in force";
  if (GetParam().text_records > 0) {
    EXPECT_EQ(killed.count(static_cast<int>(InPlacePhase::kText)), 1u) << "no kill point in the text phase";
  }

  using Bytes = std::vector<std::uint8_t>;
  struct Damage {
    const char* what;
    std::function<void(Bytes&, const RecordView&)> apply;
    std::function<bool(const RecordView&)> finishes;  // a torn write explains it
  };
  const auto never = [](const RecordView&) { return false; };
  const auto always = [](const RecordView&) { return true; };
  // What a power cut in the middle of a safe point can leave: the newest
  // checkpoint on disk without its redo area or the record's new length.
  // Right after the safe point the checkpoint before it stands, the files
  // being what it says, and the pack is finished from there.
  const auto cut = [](const std::function<std::int64_t(const Bytes&, const RecordView&)>& at) {
    return [at](Bytes& b, const RecordView& v) { b.resize(static_cast<std::size_t>(at(b, v))); };
  };
  // A place past the end of the record is one no write has reached yet (the
  // redo area of a later safe point on a small board): nothing to flip.
  const auto flip = [](const std::function<std::int64_t(const RecordView&)>& at) {
    return [at](Bytes& b, const RecordView& v) {
      const auto i = static_cast<std::size_t>(at(v));
      if (i < b.size()) b[i] ^= 0x10;
    };
  };
  const Damage damages[] = {
      {"cut inside the plan", cut([](const Bytes&, const RecordView&) { return 50; }), never},
      {"cut to 4200 bytes", cut([](const Bytes&, const RecordView&) { return 4200; }), never},
      {"cut at the survivor table", cut([](const Bytes&, const RecordView&) { return kTableOffset; }), never},
      // The record is never shorter than the checkpoint before says.
      {"cut inside the newest redo area",
       cut([](const Bytes&, const RecordView& v) { return v.NewestRedo() + v.now.redo_bytes.Get() / 2; }),
       [](const RecordView& v) { return v.older.record_bytes.Get() <= v.NewestRedo() + v.now.redo_bytes.Get() / 2; }},
      {"a bit flipped in the plan", flip([](const RecordView&) { return 40; }), never},
      {"a bit flipped in the survivor table", flip([](const RecordView&) { return kTableOffset + 5; }), never},
      {"a bit flipped in the older checkpoint",
       flip([](const RecordView& v) { return v.Slot(1 - v.newest_slot) + 700; }), never},
      {"a bit flipped in the newest checkpoint", flip([](const RecordView& v) { return v.Slot(v.newest_slot) + 30; }),
       never},
      {"a bit flipped in the newest redo area",
       flip([](const RecordView& v) { return v.NewestRedo() + v.now.redo_bytes.Get() - 3; }), always},
      {"a bit flipped in the redo area the next safe point fills", flip([](const RecordView& v) {
         return RedoOffset(v.plan.survivors.Get()) +
                static_cast<std::int64_t>((v.now.body.sequence.Get() + 1) % 2) * v.plan.redo_bytes.Get() + 100;
       }),
       always},
  };
  const auto check = [&](const std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>>& points,
                         std::span<const Damage> table) {
    for (const auto& [phase, point] : points) {
      for (const Damage& damage : table) {
        SCOPED_TRACE("killed at " + std::to_string(point.first) + " (" + Operation(trace_, point.first) + "), phase " +
                     std::to_string(phase) + ": " + damage.what);
        fx::DirectorySnapshot state = point.second;
        damage.apply(state[kProgress].bytes, ViewOf(point.second.at(kProgress).bytes));
        const fx::Layout board = BoardWith(state, "damaged");
        const fx::RunResult next = Run(board, "");
        const fx::DirectorySnapshot after = ReadBase(board);
        fs::remove_all(board.root);
        if (damage.finishes(ViewOf(point.second.at(kProgress).bytes))) {
          EXPECT_TRUE(next.Exited(0)) << next;
          EXPECT_EQ(after, packed_) << fx::SnapshotDifference(after, packed_);
          continue;
        }
        EXPECT_TRUE(next.Exited(err::kReadError) && ReportsError(next, err::kReadError)) << next;
        EXPECT_NE(next.out.find(kDamaged), std::string::npos) << next;
        EXPECT_NE(next.err.find("DROVANE.WIP: "), std::string::npos) << next;
        EXPECT_EQ(after, state) << "the run changed the base or the record:" << fx::SnapshotDifference(after, state);
      }
    }
  };
  check(killed, damages);

  // Once the chunk after the safe point has written, the files are no
  // longer what the checkpoint before it says: the same damage to the
  // record in force then stops the run, the base and the record left as
  // they are.
  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> later;
  KillAfterTheNextWrite(killed, &later);
  if (HasFatalFailure()) return;
  EXPECT_EQ(later.size(), killed.size()) << "a phase without a write after its safe point";
  const Damage late_damages[] = {
      {"a bit flipped in the redo area in force",
       flip([](const RecordView& v) { return v.NewestRedo() + v.now.redo_bytes.Get() - 3; }), never},
      {"cut inside the redo area in force",
       cut([](const Bytes&, const RecordView& v) { return v.NewestRedo() + v.now.redo_bytes.Get() / 2; }), never},
      {"cut by one byte",
       cut([](const Bytes& b, const RecordView&) { return static_cast<std::int64_t>(b.size()) - 1; }), never},
  };
  check(later, late_damages);
}

// A pack killed after it created its progress record but before its first
// checkpoint was flushed never began: a dry run, the preview and the check
// say the next pack starts over, and it does.
TEST_P(WriteInPlaceFaults, ARecordNeverBegunIsReportedAsSuch) {
  std::optional<fx::DirectorySnapshot> not_begun;
  for (std::int64_t n = 1; n <= static_cast<std::int64_t>(trace_.size()) && !not_begun; ++n) {
    if (Operation(trace_, n).find(kProgress) == std::string::npos) continue;
    const fx::Layout board = fx::CopyBoard(template_, dir_.path() / "kill");
    ASSERT_TRUE(Run(board, "kill:" + std::to_string(n)).Exited(fx::kCrashExitCode));
    fx::DirectorySnapshot state = ReadBase(board);
    fs::remove_all(board.root);
    fx::DirectorySnapshot base = state;
    base.erase(kProgress);
    // Past the first writes of the record, and the base not yet touched.
    if (state.count(kProgress) != 0 && state[kProgress].bytes.size() >= static_cast<std::size_t>(kTableOffset) &&
        base == original_) {
      not_begun = std::move(state);
    }
  }
  ASSERT_TRUE(not_begun.has_value());
  const fx::Layout board = BoardWith(*not_begun, "not-begun");
  const std::string starts_over = "DROVANE.WIP is of a write-in-place pack that never began: the next pack starts over";
  const std::string interrupted = "nterrupted pack is still to be finished";

  std::vector<std::string> dry = kSwitches;
  dry.push_back("-DRY");
  const fx::RunResult dry_run = RunPlan(board, dry, "", env_);
  EXPECT_TRUE(dry_run.Exited(0)) << dry_run;
  EXPECT_NE(dry_run.out.find("\xFE " + starts_over), std::string::npos) << dry_run;
  EXPECT_EQ(dry_run.out.find(interrupted), std::string::npos) << dry_run;

  const auto check = [&](const std::vector<std::string>& args) {
    return fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(board, env_));
  };
  const fx::RunResult preview = check({"preview", "-R", "-DEL", "-C", "-W"});
  EXPECT_TRUE(preview.Exited(0)) << preview;
  EXPECT_NE(preview.out.find("drovane-check: " + starts_over), std::string::npos) << preview;
  EXPECT_EQ(preview.out.find(interrupted), std::string::npos) << preview;
  const fx::RunResult json = check({"preview", "-R", "-DEL", "-C", "-W", "--json"});
  EXPECT_TRUE(json.Exited(0)) << json;
  EXPECT_NE(json.out.find("\"interrupted_pack\":false"), std::string::npos) << json;
  EXPECT_NE(json.out.find("\"progress_record\":\"not-begun\""), std::string::npos) << json;
  const fx::RunResult checked = check({"check"});
  EXPECT_NE(checked.out.find("the next pack starts over"), std::string::npos) << checked;
  EXPECT_EQ(checked.out.find("finishes it"), std::string::npos) << checked;

  EXPECT_EQ(ReadBase(board), *not_begun) << "the reports changed nothing";
  const fx::RunResult pack = Run(board, "");
  EXPECT_TRUE(pack.Exited(0)) << pack;
  EXPECT_EQ(pack.out.find(kFinished), std::string::npos) << pack;
  EXPECT_EQ(ReadBase(board), packed_);
}

// The message a board posts to a base between runs.
fx::Message LatePost() {
  return fx::TodaysPost(
      "Posted after the pack was cut off",
      {"This message was posted after a write-in-place pack was killed.", "It must survive the next run."});
}

// A pack killed at every operation, then the world around the board goes
// on in one of two ways before the same command runs again:
//  - a message is posted as the board posts it: where the kill left the
//    pack's plan in force, the next run finishes it and carries the post
//    over to the packed base, as if it had been posted there; elsewhere the
//    post is packed with the rest;
//  - the seven files of the base are put back from a copy as cp -a does it
//    (bytes and modification times), the progress record left: the next
//    run sees that the base is not the one the record describes but the one
//    the pack began from, drops the record and packs afresh.
// Each kill serves both.
TEST_P(WriteInPlaceFaults, AfterTheKillAPostIsKeptAndARestoredBaseIsPackedAfresh) {
  const fx::Message post = LatePost();
  // The packed base and the post on it; the clean packs of the old and of
  // the packed base with the post on them.
  const fx::Layout on_packed = BoardWith(packed_, "on-packed");
  fx::AppendPost(on_packed, post);
  const fx::DirectorySnapshot packed_then_posted = ReadBase(on_packed);
  const auto pack_of = [&](const fx::DirectorySnapshot& base, const std::string& name) {
    const fx::Layout board = BoardWith(base, name);
    fx::AppendPost(board, post);
    const fx::RunResult clean = Run(board, "");
    EXPECT_TRUE(clean.Exited(0)) << clean;
    return ReadBase(board);
  };
  const fx::DirectorySnapshot old_posted_packed = pack_of(original_, "old-posted");
  const fx::DirectorySnapshot packed_posted_packed = pack_of(packed_, "packed-posted");
  if (HasFailure()) return;
  const std::string restored = "\xFE The base was restored: the interrupted pack is dropped";
  const fx::DirectorySnapshot copy = fx::SnapshotOf(template_.msg_dir, {.times = true, .upper_case_names = true});

  // The post on the killed base `state` (its record in force or not).
  const auto post_after = [&](const fx::DirectorySnapshot& state, bool in_force,
                              const std::string& name) -> std::optional<std::string> {
    const fx::Layout board = BoardWith(state, name);
    fx::DirectorySnapshot base = state;
    base.erase(kProgress);
    const fx::WrittenPost written = fx::PostAndKeep(board, post);
    const fx::RunResult next = Run(board, "");
    const fx::DirectorySnapshot after = ReadBase(board);
    std::error_code ec;
    fs::remove_all(board.root, ec);
    if (!next.Exited(0)) return "the run after the post failed\n" + ::testing::PrintToString(next);
    if (!in_force) {
      if (next.out.find(kFinished) != std::string::npos) return "there was no pack to finish";
      const fx::DirectorySnapshot& want = base == packed_ ? packed_posted_packed : old_posted_packed;
      if (after != want) return "want the clean pack of the base and the post:" + fx::SnapshotDifference(after, want);
      return std::nullopt;
    }
    if (next.out.find(kFinished) == std::string::npos) return "the run did not say it finished the pack";
    const std::string difference = fx::CarriedPostDifference(after, packed_then_posted, written);
    if (!difference.empty()) return "want the packed base with the post carried over:" + difference;
    return std::nullopt;
  };
  // The base put back on the killed base `state`; true in `dropped` when
  // the run had to drop a record of a pack that had changed the base.
  const auto restore_after = [&](const fx::DirectorySnapshot& state, const std::string& name,
                                 bool* dropped) -> std::optional<std::string> {
    const fx::Layout board = BoardWith(state, name);
    fx::DirectorySnapshot base = state;
    const bool record = base.erase(kProgress) != 0;
    const bool changed = base != original_;
    for (const char* file : kBaseFiles) {
      const fs::path path = board.MsgFile(file);
      fx::WriteBytes(path, copy.at(file).bytes);
      fs::last_write_time(path, copy.at(file).written);
    }
    const fx::RunResult next = Run(board, "");
    const fx::DirectorySnapshot after = ReadBase(board);
    std::error_code ec;
    fs::remove_all(board.root, ec);
    if (!next.Exited(0)) return "the run on the restored base failed\n" + ::testing::PrintToString(next);
    if (after != packed_) return "want the uninterrupted pack:" + fx::SnapshotDifference(after, packed_);
    const bool says_restored = next.out.find(restored) != std::string::npos;
    const bool says_finished = next.out.find(kFinished) != std::string::npos;
    if (!record && (says_restored || says_finished)) return "there was no record to drop or finish";
    *dropped = record && changed;
    if (*dropped && (!says_restored || says_finished)) return "want the line that the record is dropped, alone";
    return std::nullopt;
  };

  std::atomic<std::int64_t> carried{0};
  std::atomic<std::int64_t> dropped{0};
  const std::int64_t points = ForEachOperation(
      trace_, static_cast<std::int64_t>(trace_.size()) + 1, [&](std::int64_t n) -> std::optional<std::string> {
        const std::string what = "kill:" + std::to_string(n) + " (" + Operation(trace_, n) + ")";
        const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
        const fx::RunResult run = Run(board, "kill:" + std::to_string(n));
        const fx::DirectorySnapshot state = ReadBase(board);
        std::error_code ec;
        fs::remove_all(board.root, ec);
        if (!run.Exited(fx::kCrashExitCode)) return what + ": the run did not crash";
        fx::DirectorySnapshot base = state;
        const bool in_force = InForce(base);
        base.erase(kProgress);
        if (!in_force && base != original_ && base != packed_)
          return what + ": no plan in force, yet the base is neither the old nor the packed one";
        if (in_force) ++carried;
        if (auto problem = post_after(state, in_force, "post-" + std::to_string(n))) {
          return what + ", then a post: " + *problem;
        }
        bool was_dropped = false;
        if (auto problem = restore_after(state, "restored-" + std::to_string(n), &was_dropped)) {
          return what + ", then the base restored: " + *problem;
        }
        if (was_dropped) ++dropped;
        return std::nullopt;
      });
  Tally("write-in-place kill, then a post or the base restored", points,
        ", a post carried over by the next run " + std::to_string(carried.load()) +
            ", the record dropped after the base had changed " + std::to_string(dropped.load()));
  EXPECT_GT(dropped.load(), 0);
}

// A pack killed after a phase put its last checkpoint in force and before
// it cut its file, a post on the killed base, and the run that carries the
// post over interrupted at every operation: the run after it still ends
// with the packed base and the post on it. The checkpoint that foresaw the
// cut no longer stands once the file has grown, so the cut must not be
// taken for made when the records it would have cut are overwritten.
TEST_P(WriteInPlaceFaults, APostAfterAKillBeforeTheCutSurvivesACrashWhileItIsCarried) {
  const fx::Message post = LatePost();
  const fx::Layout on_packed = BoardWith(packed_, "on-packed");
  fx::AppendPost(on_packed, post);
  const fx::DirectorySnapshot packed_then_posted = ReadBase(on_packed);
  std::int64_t cuts = 0;
  std::int64_t points = 0;
  for (std::int64_t n = 1; n <= static_cast<std::int64_t>(trace_.size()); ++n) {
    const std::string& op = trace_[static_cast<std::size_t>(n - 1)];
    if (op.find(" truncate ") == std::string::npos ||
        (op.find("MSGTXT.BBS") == std::string::npos && op.find("MSGHDR.BBS") == std::string::npos)) {
      continue;
    }
    const std::string what = "kill:" + std::to_string(n) + " (" + op + "), a post";
    const fx::Layout killed = fx::CopyBoard(template_, dir_.path() / ("killed-" + std::to_string(n)));
    ASSERT_TRUE(Run(killed, "kill:" + std::to_string(n)).Exited(fx::kCrashExitCode)) << what;
    const fx::WrittenPost written = fx::PostAndKeep(killed, post);
    const fx::DirectorySnapshot posted = ReadBase(killed);
    ASSERT_TRUE(InForce(posted)) << what;
    ++cuts;
    fx::RunResult traced;
    const std::vector<std::string> finishing = Trace(BoardWith(posted, "trace-" + std::to_string(n)), &traced);
    ASSERT_TRUE(traced.Exited(0)) << what << traced;
    points += ForEachOperation(
        finishing, static_cast<std::int64_t>(finishing.size()), [&](std::int64_t m) -> std::optional<std::string> {
          const std::string where =
              what + ", then " + CrashMode("crash") + ":" + std::to_string(m) + " (" + Operation(finishing, m) + ")";
          const fx::Layout board = BoardWith(posted, "crash-" + std::to_string(n) + "-" + std::to_string(m));
          const fx::RunResult crashed = Run(board, CrashMode("crash") + ":" + std::to_string(m));
          const fx::RunResult next = Run(board, "");
          const fx::DirectorySnapshot after = ReadBase(board);
          std::error_code ec;
          fs::remove_all(board.root, ec);
          if (!crashed.Exited(fx::kCrashExitCode)) return where + ": the run did not crash";
          if (!next.Exited(0)) return where + ": the run after it failed\n" + ::testing::PrintToString(next);
          const std::string difference = fx::CarriedPostDifference(after, packed_then_posted, written);
          if (!difference.empty()) return where + ": want the packed base with the post carried over:" + difference;
          return std::nullopt;
        });
  }
  Tally("write-in-place kill before a cut, a post, then a crash while it is carried", points);
  // At least the cut of each compaction.
  EXPECT_GE(cuts, 2);
}

// A user who signs up after the kill (a USERS.BBS and a LASTREAD.BBS
// record appended, as the board does) is kept by the run that finishes
// the pack: before the last-read phase the new records are translated with
// the rest, as if the user had signed up before the pack; once that phase
// has begun the board wrote them for the packed base, and they stay as
// they are.
TEST_P(WriteInPlaceFaults, AUserWhoSignsUpAfterTheKillIsKept) {
  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> killed;
  KillInEachPhase(&killed);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(killed.empty());
  // The new user's records: copies of the last ones, so that their
  // pointers are numbers of the base they were read on.
  const auto sign_up = [](fx::DirectorySnapshot& s) {
    for (const auto& [file, size] : {std::pair<const char*, std::size_t>{"USERS.BBS", kUserSize},
                                     std::pair<const char*, std::size_t>{"LASTREAD.BBS", kLastReadSize}}) {
      Bytes& b = s[file].bytes;
      ASSERT_GE(b.size(), size) << file;
      b.insert(b.end(), b.end() - static_cast<std::ptrdiff_t>(size), b.end());
    }
  };
  fx::DirectorySnapshot signed_up_before = original_;
  sign_up(signed_up_before);
  const fx::Layout before = BoardWith(signed_up_before, "signed-up-before");
  ASSERT_TRUE(Run(before, "").Exited(0));
  const fx::DirectorySnapshot packed_with_user = ReadBase(before);
  for (const auto& [phase, point] : killed) {
    SCOPED_TRACE("killed at " + std::to_string(point.first) + " (" + Operation(trace_, point.first) + "), phase " +
                 std::to_string(phase));
    fx::DirectorySnapshot state = point.second;
    sign_up(state);
    fx::DirectorySnapshot want = packed_with_user;
    if (phase == static_cast<int>(InPlacePhase::kUsers)) {
      want = packed_;
      for (const char* file : {"USERS.BBS", "LASTREAD.BBS"}) {
        const Bytes& b = state[file].bytes;
        const std::size_t size = std::string(file) == "USERS.BBS" ? kUserSize : kLastReadSize;
        want[file].bytes.insert(want[file].bytes.end(), b.end() - static_cast<std::ptrdiff_t>(size), b.end());
      }
    }
    const fx::Layout board = BoardWith(state, "signed-up");
    const fx::RunResult next = Run(board, "");
    const fx::DirectorySnapshot after = ReadBase(board);
    fs::remove_all(board.root);
    EXPECT_TRUE(next.Exited(0)) << next;
    EXPECT_NE(next.out.find(kFinished), std::string::npos) << next;
    EXPECT_EQ(after, want) << fx::SnapshotDifference(after, want);
  }
}

// A base changed after the kill in a way no board posting and no crash
// explains: the run that would finish the pack stops before it writes,
// names the file and leaves the base and the record as they were. The
// index files are not checked: the pack writes them anew.
TEST_P(WriteInPlaceFaults, AnyOtherChangeAfterTheKillStopsTheRun) {
  std::map<int, std::pair<std::int64_t, fx::DirectorySnapshot>> killed;
  KillInEachPhase(&killed);
  if (HasFatalFailure()) return;
  ASSERT_FALSE(killed.empty()) << "no kill point with saved records in force";

  fx::RandomOptions options;
  options.messages = 25;
  const fx::Layout other = fx::Build(fx::RandomBoard(7, options), dir_.path() / "other");
  const Bytes other_headers = fx::ReadBytes(other.MsgFile("MSGHDR.BBS"));

  // A change to the text of a record (its first character, or a first one
  // where it has none), or to a header's subject.
  const auto change_text = [](Bytes& b, std::int64_t record) {
    const auto at = static_cast<std::size_t>(record) * kTxtSize;
    if (b[at] == 0) {
      b[at] = 1;
      b[at + 1] = 'x';
    } else {
      b[at + 1] ^= 0x20;
    }
  };
  const auto change_header = [](Bytes& b, std::int64_t record) {
    b[static_cast<std::size_t>(record) * kHdrSize + offsetof(HdrRecord, Subj) + 1] ^= 0x20;
  };
  const auto phase_of = [](const RecordView& v) { return static_cast<InPlacePhase>(v.now.body.phase); };
  // The changes that had no place but in records saved for the next chunk.
  std::set<std::string> explained;
  // Whether the checkpoint in force saved `record` of `file` for the chunk
  // after it: that chunk may overwrite it, so a change there is one the
  // next run cannot tell from the chunk's own writes, and undoes. Such a
  // change, `what`, is noted as explained.
  const auto saved_for = [&explained](const fx::DirectorySnapshot& s, const RecordView& v, InPlaceFile file,
                                      std::int64_t record, const char* what) {
    if (v.now.redo_bytes.Get() == 0) return false;
    InPlaceRedoRecord redo{};
    const Bytes& bytes = s.at(kProgress).bytes;
    const auto at = static_cast<std::size_t>(v.NewestRedo());
    if (at + sizeof redo > bytes.size()) return false;
    std::memcpy(&redo, bytes.data() + at, sizeof redo);
    for (int i = 0; i < redo.pieces && i < kMaxRedoPieces; ++i) {
      const InPlaceRedoPiece& piece = redo.piece[i];
      if (piece.file == static_cast<std::uint8_t>(file) && record >= piece.position.Get() &&
          record < piece.position.Get() + piece.count.Get()) {
        explained.insert(what);
        return true;
      }
    }
    return false;
  };
  struct Change {
    const char* what;
    const char* file;  // named by the run; nullptr: the run finishes
    // Makes the change in the base; false where it has no place at this point.
    std::function<bool(fx::DirectorySnapshot&, const RecordView&)> apply;
  };
  const Change changes[] = {
      {"a kept text record already compacted", "MSGTXT.BBS",
       [&](fx::DirectorySnapshot& s, const RecordView& v) {
         const bool text_phase = phase_of(v) == InPlacePhase::kText;
         if (text_phase && v.now.body.written.Get() == 0) return false;
         change_text(s["MSGTXT.BBS"].bytes, text_phase ? v.now.body.written.Get() - 1 : 0);
         return true;
       }},
      {"the last text record, not read yet", "MSGTXT.BBS",
       [&](fx::DirectorySnapshot& s, const RecordView& v) {
         const std::int64_t last = v.plan.text_records.Get() - 1;
         if (phase_of(v) != InPlacePhase::kText || v.now.body.read.Get() > last) return false;
         if (saved_for(s, v, InPlaceFile::kText, last, "the last text record, not read yet")) return false;
         change_text(s["MSGTXT.BBS"].bytes, last);
         return true;
       }},
      {"the last header, not read yet", "MSGHDR.BBS",
       [&](fx::DirectorySnapshot& s, const RecordView& v) {
         const std::int64_t last = v.plan.header_records.Get() - 1;
         if (phase_of(v) == InPlacePhase::kUsers) return false;
         if (phase_of(v) == InPlacePhase::kHeaders && v.now.body.read.Get() > last) return false;
         if (saved_for(s, v, InPlaceFile::kHeaders, last, "the last header, not read yet")) return false;
         change_header(s["MSGHDR.BBS"].bytes, last);
         return true;
       }},
      {"a USERS.BBS record", "USERS.BBS",
       [&](fx::DirectorySnapshot& s, const RecordView& v) {
         Bytes& users = s["USERS.BBS"].bytes;
         if (users.size() < kUserSize) return false;
         const auto last = static_cast<std::int64_t>(users.size() / kUserSize) - 1;
         if (saved_for(s, v, InPlaceFile::kUsers, last, "a USERS.BBS record")) return false;
         users[users.size() - kUserSize + offsetof(UserRecord, City) + 1] ^= 0x20;
         return true;
       }},
      {"MSGTXT.BBS cut by one record", "MSGTXT.BBS",
       [](fx::DirectorySnapshot& s, const RecordView& v) {
         Bytes& texts = s["MSGTXT.BBS"].bytes;
         if (texts.size() < kTxtSize || texts.size() > static_cast<std::size_t>(v.plan.text_records.Get()) * kTxtSize)
           return false;
         texts.resize(texts.size() - kTxtSize);
         return true;
       }},
      {"MSGHDR.BBS replaced by another base's", "MSGHDR.BBS",
       [&](fx::DirectorySnapshot& s, const RecordView&) {
         s["MSGHDR.BBS"].bytes = other_headers;
         return true;
       }},
      {"MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS", nullptr,
       [](fx::DirectorySnapshot& s, const RecordView&) {
         for (const char* file : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS"}) {
           if (!s[file].bytes.empty()) s[file].bytes[0] ^= 0x01;
         }
         return true;
       }},
  };
  std::set<std::string> tried;
  for (const auto& [phase, point] : killed) {
    const RecordView view = ViewOf(point.second.at(kProgress).bytes);
    for (const Change& change : changes) {
      SCOPED_TRACE("killed at " + std::to_string(point.first) + " (" + Operation(trace_, point.first) + "), phase " +
                   std::to_string(phase) + ": " + change.what + " changed");
      fx::DirectorySnapshot state = point.second;
      if (!change.apply(state, view)) continue;
      tried.insert(change.what);
      const fx::Layout board = BoardWith(state, "changed");
      const fx::RunResult next = Run(board, "");
      const fx::DirectorySnapshot after = ReadBase(board);
      fs::remove_all(board.root);
      if (change.file == nullptr) {
        // Written anew by a phase still to come, or already written and
        // left as they are now.
        fx::DirectorySnapshot want = packed_;
        for (const char* file : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS"}) {
          if (after.count(file) != 0 && after.at(file) == state[file]) want[file] = state[file];
        }
        EXPECT_TRUE(next.Exited(0)) << next;
        EXPECT_EQ(after, want) << fx::SnapshotDifference(after, want);
        continue;
      }
      const std::string name = change.file;
      EXPECT_TRUE(next.Exited(err::kAccessDenied) && ReportsError(next, err::kAccessDenied)) << next;
      EXPECT_NE(next.out.find("\xFE " + name + " changed during the write-in-place pack: not finished"),
                std::string::npos)
          << next;
      EXPECT_EQ(next.out.find(kFinished), std::string::npos) << next;
      EXPECT_EQ(next.err, "drovane: " + name + ": File access denied (error 5)\n") << next;
      EXPECT_EQ(after, state) << "the run changed the base or the record:" << fx::SnapshotDifference(after, state);
    }
  }
  // Without a text phase in force the text changes have fewer places.
  if (killed.count(static_cast<int>(InPlacePhase::kText)) != 0) {
    for (const Change& change : changes) {
      EXPECT_TRUE(tried.count(change.what) != 0 || explained.count(change.what) != 0) << change.what << " never made";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, WriteInPlaceFaults, ::testing::ValuesIn(kBoards),
                         [](const ::testing::TestParamInfo<InPlaceBoard>& info) { return info.param.name; });

}  // namespace
}  // namespace drovane::faults
