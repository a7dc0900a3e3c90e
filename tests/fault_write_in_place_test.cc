// A write-in-place pack that fails or crashes at every one of its file
// operations. The live files pass through a known series of states: the
// scan's deleted marks, then the text compacted, then the headers compacted
// with new index files, then the user files translated. Whatever the
// operation, the base must be in one of those states (within a phase, the
// file being rewritten holds new records up to some point and old ones
// after it), and a base with only the scan's marks must still be a valid
// base that a later pack completes.
//
// A crash is examined in every way a power cut can end it: for each set of
// files, the writes not yet flushed to those files are lost and the others
// kept, so a phase that starts on the next file before its own file is
// flushed shows up as a state outside the series.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "board_builder/random_board.h"
#include "fault_harness.h"

namespace drovane::faults {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct RecordFileName {
  const char* name;
  std::size_t record_size;
};
constexpr RecordFileName kHdr{"MSGHDR.BBS", sizeof(HdrRecord)};
constexpr RecordFileName kTxt{"MSGTXT.BBS", sizeof(MsgTxtRecord)};
constexpr RecordFileName kIdx{"MSGIDX.BBS", sizeof(IdxRecord)};
constexpr RecordFileName kToIdx{"MSGTOIDX.BBS", sizeof(MsgToIdxRecord)};
constexpr RecordFileName kInfo{"MSGINFO.BBS", sizeof(InfoRecord)};
constexpr RecordFileName kUsers{"USERS.BBS", sizeof(UserRecord)};
constexpr RecordFileName kLastRead{"LASTREAD.BBS", sizeof(LastReadType)};

// True when `got` holds the records of `newer` up to some record and those
// of `older` from there on, with the length of one of the two. A file cut to
// the new length must hold the new records throughout.
bool IsPartlyRewritten(const Bytes& got, const Bytes& newer, const Bytes& older, std::size_t size) {
  if (got == newer || got == older) return true;
  if (got.size() != older.size()) return false;
  const auto record = [size](const Bytes& b, std::size_t k) {
    return b.begin() + static_cast<std::ptrdiff_t>(k * size);
  };
  std::size_t k = 0;
  const std::size_t records = got.size() / size;
  while (k < records && (k + 1) * size <= newer.size() &&
         std::equal(record(got, k), record(got, k + 1), record(newer, k)))
    ++k;
  return std::equal(record(got, k), got.end(), record(older, k));
}

bool IsPrefixOf(const Bytes& got, const Bytes& whole) {
  return got.size() <= whole.size() && std::equal(got.begin(), got.end(), whole.begin());
}

// The message states of a write-in-place pack, from the original base (O),
// the base with the scan's marks (M) and the packed base (P).
class InPlaceStates {
 public:
  InPlaceStates(BaseFiles original, BaseFiles marked, BaseFiles packed)
      : o_(std::move(original)), m_(std::move(marked)), p_(std::move(packed)) {}

  // The phase the base is in, or nothing when it is in none.
  std::optional<std::string> PhaseOf(const BaseFiles& s) const {
    if (Names(s) != Names(o_)) return std::nullopt;
    if (Same(s, o_, {kTxt, kIdx, kToIdx, kInfo, kUsers, kLastRead}) && Mix(s, m_, o_, kHdr)) return "marks";
    if (Same(s, m_, {kHdr}) && Same(s, o_, {kIdx, kToIdx, kInfo, kUsers, kLastRead}) && Mix(s, p_, o_, kTxt)) {
      return "text";
    }
    if (Same(s, p_, {kTxt}) && Same(s, o_, {kUsers, kLastRead}) && Mix(s, p_, m_, kHdr) &&
        NewOrOld(s, {kIdx, kToIdx, kInfo})) {
      return "headers";
    }
    if (Same(s, p_, {kHdr, kTxt, kIdx, kToIdx, kInfo}) && Mix(s, p_, o_, kUsers) && Mix(s, p_, o_, kLastRead)) {
      return "users";
    }
    return std::nullopt;
  }

  std::string Explain(const BaseFiles& s) const {
    return " against the original:" + Difference(s, o_) + " against the marked:" + Difference(s, m_) +
           " against the packed:" + Difference(s, p_);
  }

 private:
  static std::set<std::string> Names(const BaseFiles& files) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    return names;
  }
  static const Bytes& Of(const BaseFiles& files, const RecordFileName& file) {
    static const Bytes kNone;
    const auto it = files.find(file.name);
    return it == files.end() ? kNone : it->second;
  }
  static bool Same(const BaseFiles& s, const BaseFiles& want, std::initializer_list<RecordFileName> files) {
    return std::all_of(files.begin(), files.end(), [&](const RecordFileName& f) { return Of(s, f) == Of(want, f); });
  }
  static bool Mix(const BaseFiles& s, const BaseFiles& newer, const BaseFiles& older, const RecordFileName& f) {
    return IsPartlyRewritten(Of(s, f), Of(newer, f), Of(older, f), f.record_size);
  }
  // The index files are written anew: each is the old one, or the new one
  // written up to some point.
  bool NewOrOld(const BaseFiles& s, std::initializer_list<RecordFileName> files) const {
    return std::all_of(files.begin(), files.end(), [&](const RecordFileName& f) {
      return Of(s, f) == Of(o_, f) || IsPrefixOf(Of(s, f), Of(p_, f));
    });
  }

  BaseFiles o_, m_, p_;
};

// A small base with dropped and kept messages, every writer named apart so
// that the packed base tells which headers the scan marks. No board limits
// its message count: the count rule reads MSGINFO.BBS, which the marks do
// not change, so a pack after an interrupted one may drop further messages
// on such a board.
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
  options.keep_cnt_boards_pct = 0;
  fx::Description d = fx::RandomBoard(20261223, options);
  for (std::size_t i = 0; i < d.messages.size(); ++i) d.messages[i].from = "Writer " + std::to_string(i);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

const std::vector<std::string> kSwitches = {"-P", "-W", "-R", "-DEL", "-C"};

class WriteInPlaceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = fx::Build(SmallBoard(), dir_.path() / "template");
    original_ = ReadBase(template_);
    const fx::Layout reference = CopyBoard(template_, dir_.path() / "reference");
    fx::RunResult clean;
    trace_ = TraceOf(reference, kSwitches, &clean);
    ASSERT_TRUE(clean.Exited(0)) << clean;
    packed_ = ReadBase(reference);
    ASSERT_NE(packed_, original_);
    marked_ = original_;
    std::set<std::string> writers;
    for (const HdrRecord& h : fx::ReadRecords<HdrRecord>(reference.MsgFile(kHdr.name)))
      writers.insert(fx::Text(h.WhoFrom));
    auto headers = fx::ReadRecords<HdrRecord>(template_.MsgFile(kHdr.name));
    for (HdrRecord& h : headers) {
      if (writers.count(fx::Text(h.WhoFrom)) == 0) h.MarkDeleted();
    }
    marked_[kHdr.name] = fx::BytesOf(headers);
    states_.emplace(original_, marked_, packed_);
  }

  // A base with the scan's marks only is valid: its index files still
  // describe its headers, and a pack finishes the job.
  std::optional<std::string> CheckMarkedBaseIsValid(const BaseFiles& state, std::int64_t n) {
    const fx::Layout board = CopyBoard(template_, dir_.path() / ("valid-" + std::to_string(n)));
    for (const auto& [name, bytes] : state) fx::WriteBytes(board.MsgFile(name), bytes);
    const auto headers = fx::ReadRecords<HdrRecord>(board.MsgFile(kHdr.name));
    const fx::IndexFiles index = fx::ExpectedIndex(headers);
    if (fx::BytesOf(index.idx) != state.at(kIdx.name) ||
        fx::Texts(index.to_idx) != fx::Texts(fx::ReadRecords<MsgToIdxRecord>(board.MsgFile(kToIdx.name)))) {
      return std::string("the index files do not match the marked headers");
    }
    const fx::RunResult next = fx::RunDrovane(board, kSwitches);
    const BaseFiles after = ReadBase(board);
    std::error_code ec;
    fs::remove_all(board.root, ec);
    if (!next.Exited(0)) return "a pack of the marked base failed:\n" + next.out;
    if (after != packed_) return "a pack of the marked base gave another base:" + Difference(after, packed_);
    return std::nullopt;
  }

  std::optional<std::string> CheckState(const BaseFiles& state, std::int64_t n, const std::string& what) {
    const auto phase = states_->PhaseOf(state);
    if (!phase) return what + ": the base is in none of the states of a write-in-place pack;" + states_->Explain(state);
    if (*phase != "marks" || state == original_) return std::nullopt;
    {
      std::lock_guard<std::mutex> lock(checked_guard_);
      if (!checked_marks_.insert(state.at(kHdr.name)).second) return std::nullopt;
    }
    if (auto problem = CheckMarkedBaseIsValid(state, n)) return what + ": " + *problem;
    return std::nullopt;
  }

  fx::TempDir dir_;
  fx::Layout template_;
  std::vector<std::string> trace_;
  BaseFiles original_, marked_, packed_;
  std::optional<InPlaceStates> states_;
  std::mutex checked_guard_;
  std::set<Bytes> checked_marks_;  // marked header files already packed once
};

TEST_F(WriteInPlaceFaults, AnErrorAtEveryOperationLeavesAStateOfTheSeries) {
  const std::vector<std::pair<const char*, int>> injections = {{"fail-once", 101}, {"fail-from", 101},
                                                               {"fail-once", 100}, {"fail-from", 100},
                                                               {"fail-once", 5},   {"fail-from", 5}};
  for (const auto& [mode, error] : injections) {
    const std::int64_t points = ForEachOperation(
        static_cast<std::int64_t>(trace_.size()),
        [&, mode = mode, error = error](std::int64_t n) -> std::optional<std::string> {
          const std::string plan = std::string(mode) + ":" + std::to_string(n) + ":" + std::to_string(error);
          const std::string what = plan + " (" + Operation(trace_, n) + ")";
          const fx::Layout board = CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
          const fx::RunResult run = RunPlan(board, kSwitches, plan);
          const BaseFiles state = ReadBase(board);
          std::error_code ec;
          fs::remove_all(board.root, ec);
          if (run.Exited(0)) {
            if (state != packed_) return what + ": the run succeeded but did not pack:" + Difference(state, packed_);
            return std::nullopt;
          }
          if (!run.Exited(error) || !ReportsError(run, error)) {
            return what + ": want the report of error " + std::to_string(error) + ", got " +
                   ::testing::PrintToString(run.exit_code) + "\n" + run.out;
          }
          return CheckState(state, n, what);
        });
    Tally(std::string("write-in-place ") + mode + " " + std::to_string(error), points);
  }
}

TEST_F(WriteInPlaceFaults, ACrashAtEveryOperationLeavesAStateOfTheSeries) {
  std::atomic<std::int64_t> states{0};
  const std::int64_t points =
      ForEachOperation(static_cast<std::int64_t>(trace_.size()) + 1, [&](std::int64_t n) -> std::optional<std::string> {
        const std::string what = "crash-save:" + std::to_string(n) + " (" + Operation(trace_, n) + ")";
        const fx::Layout board = CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
        const fs::path images = board.root / "power-cut";
        fs::create_directories(images);
        const fx::RunResult run =
            RunPlan(board, kSwitches, "crash-save:" + std::to_string(n), {{"DROVANE_FAULT_SAVE", images.string()}});
        if (!run.Exited(platform::kCrashExitCode)) return what + ": the run did not crash";
        // Every set of the files a power cut would change.
        const BaseFiles killed = ReadBase(board);
        std::vector<std::pair<std::string, std::optional<Bytes>>> lost;
        for (const std::string& line : ReadLines(images / "MANIFEST")) {
          const auto tab = line.find('\t');
          const fs::path path = line.substr(0, tab);
          if (fs::weakly_canonical(path.parent_path()) != fs::weakly_canonical(board.msg_dir)) continue;
          const std::string image = line.substr(tab + 1);
          lost.emplace_back(Upper(path.filename().string()),
                            image == "-" ? std::nullopt : std::optional<Bytes>(fx::ReadBytes(images / image)));
        }
        std::optional<std::string> problem;
        for (std::size_t set = 0; set < (std::size_t{1} << lost.size()) && !problem; ++set) {
          BaseFiles state = killed;
          std::string losses;
          for (std::size_t i = 0; i < lost.size(); ++i) {
            if ((set & (std::size_t{1} << i)) == 0) continue;
            losses += " " + lost[i].first;
            if (lost[i].second) {
              state[lost[i].first] = *lost[i].second;
            } else {
              state.erase(lost[i].first);
            }
          }
          ++states;
          problem = CheckState(state, n, what + ", unflushed writes lost in:" + (losses.empty() ? " none" : losses));
        }
        std::error_code ec;
        fs::remove_all(board.root, ec);
        return problem;
      });
  Tally("write-in-place crash", points, ", " + std::to_string(states.load()) + " power-cut states");
}

}  // namespace
}  // namespace drovane::faults
