// The dry run (-DRY, --dry-run): the pack's start-up, locks and scan, then
// the board report the pack would log, and nothing in the base directory
// created, written or renamed. Its figures are the pack's own: the same
// board packed right after with the same switches shows the same lines.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board_builder/random_board.h"
#include "support/fault_loops.h"
#include "support/other_holder.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

const std::string kDone = "\xFE Dry run: nothing was changed\r\n";

// Everything the base directory holds: each entry's name, bytes and time.
fx::DirectorySnapshot Snapshot(const fx::Layout& board) { return fx::SnapshotOf(board.msg_dir, {.times = true}); }

// Standard output up to the end of the line that holds `text`, or "" when
// no line does.
std::string UpToLineWith(const std::string& out, const std::string& text) {
  const auto at = out.find(text);
  if (at == std::string::npos) return "";
  return out.substr(0, out.find("\r\n", at) + 2);
}

// The log lines from the board report's heading to its last rule, without
// their time stamps.
std::vector<std::string> BoardReport(const fx::Layout& board) {
  std::vector<std::string> report;
  bool in_report = false;
  int rules = 0;
  for (std::string line : ReadLines(board.work_dir / "drovane.log")) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto stamp_end = line.find("  \xFE ");
    if (stamp_end == std::string::npos) continue;
    const std::string text = line.substr(stamp_end + 2);
    if (text.find("Board Name") != std::string::npos) in_report = true;
    if (!in_report) continue;
    report.push_back(text);
    if (text.find("-----") != std::string::npos && ++rules == 2) in_report = false;
  }
  return report;
}

fx::Description Board(unsigned seed) {
  fx::RandomOptions options;
  options.messages = 120;
  options.boards = 6;
  options.users = 5;
  options.deleted_pct = 12;
  options.expired_pct = 20;
  options.cross_linked_pct = 5;
  options.bad_header_pct = 5;
  options.keep_cnt_boards_pct = 50;
  fx::Description d = fx::RandomBoard(seed, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

struct DryCase {
  const char* name;
  std::vector<std::string> switches;
  // The free space the disk reports ("" for what it has): too little for
  // a second copy makes the pack work in place.
  const char* free_space;
};

const DryCase kCases[] = {
    {"Plain", {"-P"}, ""},
    {"Renumber", {"-P", "-R"}, ""},
    {"Purge", {"-P", "-R", "-DEL"}, ""},
    {"PurgeClean", {"-P", "-DEL", "-C"}, ""},
    {"InPlace", {"-P", "-W", "-R", "-DEL"}, ""},
    {"ShortOfSpace", {"-P", "-R", "-DEL"}, "60000"},
};

// For gtest, which names the row by it.
void PrintTo(const DryCase& c, std::ostream* os) { *os << c.name; }

class DryRun : public ::testing::TestWithParam<DryCase> {};

TEST_P(DryRun, ChangesNothingAndShowsWhatThePackDoes) {
  const DryCase& c = GetParam();
  std::map<std::string, std::string> env;
  if (*c.free_space != '\0') env["DROVANE_FAULT_FREE_SPACE"] = c.free_space;
  for (const unsigned seed : {3u, 17u, 2026u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fx::TempDir dir;
    const fx::Layout board = fx::Build(Board(seed), dir.path() / "board");
    std::vector<std::string> dry = c.switches;
    dry.insert(dry.end(), {"-LOG", seed % 2 == 0 ? "--dry-run" : "-DRY"});
    const auto before = Snapshot(board);
    // Times that a write would change.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const fx::RunResult look = RunPlan(board, dry, "", env);
    ASSERT_TRUE(look.Exited(0)) << look;
    EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before)) << "the dry run changed the base directory";
    const bool in_place = look.out.find("\xFE WRITE IN PLACE MODE ON") != std::string::npos;
    EXPECT_EQ(in_place, *c.free_space != '\0' || c.name == std::string("InPlace")) << look;
    ASSERT_GE(look.out.size(), kDone.size());
    EXPECT_EQ(look.out.substr(look.out.size() - kDone.size()), kDone) << look;
    const std::vector<std::string> dry_report = BoardReport(board);
    fs::remove(board.work_dir / "drovane.log");

    std::vector<std::string> real = c.switches;
    real.push_back("-LOG");
    const fx::RunResult pack = RunPlan(board, real, "", env);
    ASSERT_TRUE(pack.Exited(0)) << pack;
    const bool nothing = pack.out.find("\xFE No Messages to Pack") != std::string::npos;
    const std::string last_shared = nothing ? "No Messages to Pack" : "Total to Pack";
    const std::string shown = UpToLineWith(look.out, last_shared);
    EXPECT_FALSE(shown.empty()) << look;
    EXPECT_EQ(shown, UpToLineWith(pack.out, last_shared)) << "dry run:\n" << look << "pack:\n" << pack;
    EXPECT_EQ(dry_report, BoardReport(board));
    if (!nothing) {
      EXPECT_FALSE(dry_report.empty());
    }
    // The report is also on standard output.
    for (const std::string& line : dry_report) EXPECT_NE(look.out.find(line + "\r\n"), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, DryRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DryCase>& info) { return info.param.name; });

// The dry run takes the pack's locks: a base file that the board software
// holds fails it as it fails the pack, and a second job is refused while
// one runs; an index rebuild asked for a dry run changes nothing.
TEST(DryRunEdges, LocksAndTheIndexRebuild) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(5), dir.path() / "board");
  const auto before = Snapshot(board);
  {
    fx::OtherHolder other(board.MsgFile("MSGTXT.BBS"));
    ASSERT_TRUE(other.Held());
    const fx::RunResult held = fx::RunDrovane(board, {"-P", "-R", "-DEL", "-DRY"});
    other.Release();
    EXPECT_TRUE(held.Exited(5) && ReportsError(held, 5)) << held;
  }
  const fx::RunResult index = fx::RunDrovane(board, {"-I", "--dry-run"});
  EXPECT_TRUE(index.Exited(0)) << index;
  EXPECT_NE(index.out.find(kDone), std::string::npos) << index;
  EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before));
}

}  // namespace
}  // namespace drovane::faults
