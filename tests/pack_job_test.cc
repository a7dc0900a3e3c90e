// End-to-end tests of the pack job: what it shows, the order of its phases
// as standard output and the log see them, and its ends and exit codes.
// (That both modes leave the same base is the table of
// write_in_place_equivalence_test.cc.)
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "run/version.h"
#include "support/directory_snapshot.h"
#include "support/pack_expectations.h"
#include "support/small_board.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

using namespace packtest;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The directory lines show each directory between double quotes; with
// MORVACFG.DAT in the current directory cfg_path is empty.
TEST(PackJob, DirectoryLines) {
  for (const fx::ConfigPlace place : {fx::ConfigPlace::kWorkDir, fx::ConfigPlace::kSysDir}) {
    fx::Description d = fx::SmallBoard();
    d.settings.config_place = place;
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run = fx::RunDrovane(base, {"-P"});
    ASSERT_TRUE(run.Exited(0)) << run;
    const std::string sys = base.sys_dir.string() + "/";
    const std::string b = kBulletText;
    const std::string lines = b + "Messagbase Path :  " + Quoted(base.msg_path) + "\r\n" + b +
                              "SysPath:        :  " + Quoted(sys) + "\r\n" + b +
                              "CfgPath:        :  " + Quoted(place == fx::ConfigPlace::kWorkDir ? "" : sys) +
                              "\r\n\r\n" + b + "Checking Disk Space\r\n";
    EXPECT_NE(run.out.find(lines), std::string::npos) << run;
  }
}

// A message base directory that does not exist fails where the job first
// touches the base, after the lines the job shows before it: the directory
// lines of a pack, the empty line of the index rebuild.
TEST(PackJob, AMissingBaseDirectoryFailsAfterTheJobsFirstLines) {
  fx::TempDir dir;
  const fx::Layout base = fx::Build(fx::SmallBoard(), dir.path());
  fs::remove_all(base.msg_dir);
  const std::string b = kBulletText;
  const std::string banner =
      std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion + "\r\n\r\n";
  const std::map<std::string, std::string> first_lines = {
      {"-P", b + "Messagbase Path :  " + Quoted(base.msg_path) + "\r\n" + b +
                 "SysPath:        :  " + Quoted(base.sys_dir.string() + "/") + "\r\n" + b + "CfgPath:        :  " +
                 Quoted(base.sys_dir.string() + "/") + "\r\n\r\n" + b + "Checking Disk Space\r\n"},
      {"-I", "\r\n"},
  };
  for (const auto& [job, lines] : first_lines) {
    SCOPED_TRACE(job);
    const fx::RunResult run = fx::RunDrovane(base, {job});
    EXPECT_TRUE(run.Exited(3)) << run;
    const std::string before = banner + lines;
    ASSERT_EQ(run.out.rfind(before, 0), 0u) << run;
    // Nothing else is shown between them and the error report.
    const std::size_t report = run.out.find(b + "ERROR DETECTED!");
    ASSERT_NE(report, std::string::npos) << run;
    EXPECT_EQ(run.out.find(b, before.size()), report) << run;
  }
}

// A normal pack runs its phases in order and ends with an empty line,
// "Packing Complete" (logged too) and the run time, exit code 0.
TEST(PackJob, NormalPackPhasesAndCompletion) {
  fx::TempDir dir;
  const fx::Layout base = fx::Build(fx::SmallBoard(), dir.path());
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R", "-LOG"});
  ASSERT_TRUE(run.Exited(0)) << run;
  const std::string b = kBulletText;
  const std::vector<std::string> in_order = {
      b + "Scanning    - MSGHDR.BBS",
      b + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS      \r\n\r\n" + b +
          "Updating Lastread Pointers [26]\r\n" + b + "Erasing Original Files\r\n" + b + "Renaming New Files\r\n\r\n" +
          b + "Packing Complete\r\n" + b + "RunTime: ",
  };
  std::size_t at = 0;
  for (const std::string& part : in_order) {
    at = run.out.find(part, at);
    ASSERT_NE(at, std::string::npos) << "missing in order: " << part << "\n" << run;
  }
  EXPECT_EQ(run.out.substr(run.out.size() - 6), "Secs\r\n");
  const auto log = LogTexts(base);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], b + "Packing Complete");
  EXPECT_EQ(log.back().rfind(b + "RunTime: ", 0), 0u);
  ExpectPackedBase(base, true);
}

// Before its first write a pack in place checks that the log's disk has
// room for what it will still log: the header rebuild logs two lines for a
// header of an invalid board and nothing for the others, so many dropped
// headers on valid boards take only the board report. Every disk reports
// the same free space here, too little for a second copy of the base: the
// pack chooses write in place by itself.
TEST(PackJob, APackInPlaceChecksRoomForTheLogLinesItWillWrite) {
  constexpr std::int64_t kFree = 100000;
  struct Case {
    const char* what;
    int messages;           // two of every three are dropped
    bool on_invalid_board;  // the dropped ones: else marked deleted
    bool packs;
  };
  const Case cases[] = {
      // 800 dropped: two lines each would be 160000 bytes, but the pack
      // logs only the board report for them.
      {"dropped on valid boards", 1200, false, true},
      // 2000 headers on board 250, two lines each: more than the disk holds.
      {"dropped on invalid boards", 3000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::Description d;
    for (int i = 0; i < c.messages; ++i) {
      fx::Message m{.num = 1 + i, .board = 1 + i % 2};
      if (i % 3 != 0) {
        if (c.on_invalid_board) {
          m.board = 250;
        } else {
          m.attr = kAttrDeleted;
        }
      }
      d.messages.push_back(m);
    }
    d.users.resize(3);
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path() / "base");
    const fx::Layout roomy = fx::Build(d, dir.path() / "roomy");
    // With room to spare the same pack in place logs this much after its
    // totals, the last line before its first write.
    ASSERT_TRUE(fx::RunDrovane(roomy, {"-P", "-R", "-W", "-LOG"}).Exited(0));
    const std::vector<std::uint8_t> log = fx::ReadBytes(roomy.WorkFile("drovane.log"));
    const std::string text(log.begin(), log.end());
    const auto totals = text.find("Total to Pack");
    ASSERT_NE(totals, std::string::npos);
    const auto after_first_write = static_cast<std::int64_t>(text.size() - text.find('\n', totals) - 1);
    EXPECT_EQ(after_first_write < kFree, c.packs) << after_first_write << " bytes logged after the first write";

    const fx::DirectorySnapshot before = fx::SnapshotOf(base.msg_dir);
    const fx::RunResult run =
        fx::RunFaultyDrovane(base, {"-P", "-R", "-LOG"}, {{"DROVANE_FAULT_FREE_SPACE", std::to_string(kFree)}});
    EXPECT_NE(run.out.find(kBulletText + std::string("WRITE IN PLACE MODE ON")), std::string::npos) << run;
    if (c.packs) {
      EXPECT_TRUE(run.Exited(0)) << run;
      EXPECT_NE(run.out.find("Packing Complete"), std::string::npos) << run;
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(base.msg_dir), fx::SnapshotOf(roomy.msg_dir)));
    } else {
      EXPECT_TRUE(run.Exited(101)) << run;
      EXPECT_NE(
          run.out.find(kBulletText + std::string("Not enough free space to pack in place: the log needs room for ")),
          std::string::npos)
          << run;
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(base.msg_dir), before));
    }
  }
}

struct EarlyEndCase {
  const char* name;
  std::vector<std::string> args;
  bool drop_nothing;
  const char* missing;  // a file of the base (or of the system directory) removed before the run
  bool in_sys_dir;
  int exit_code;
  std::string line;
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class PackEarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

// The entries of a directory but the temporary copies, which a normal pack
// that fails before its replacement may leave behind.
fx::DirectorySnapshot LiveFiles(const fs::path& dir) { return fx::SnapshotOf(dir, {.without_tmp = true}); }

// Runs that end before the phases change anything: the base stays as it was
// and "Packing Complete" is not written.
TEST_P(PackEarlyEnd, BaseUnchanged) {
  const EarlyEndCase& c = GetParam();
  fx::Description d = fx::SmallBoard();
  if (c.drop_nothing) {
    for (fx::Message& m : d.messages) m.attr = 0;
  }
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  if (c.missing != nullptr) {
    ASSERT_TRUE(fs::remove(c.in_sys_dir ? base.SysFile(c.missing) : base.MsgFile(c.missing)));
  }
  const auto before = LiveFiles(base.msg_dir);
  const fx::RunResult run = fx::RunDrovane(base, c.args);
  ASSERT_TRUE(run.Exited(c.exit_code)) << run;
  EXPECT_NE(run.out.find(c.line), std::string::npos) << run;
  EXPECT_EQ(run.out.find("Packing Complete"), std::string::npos) << run;
  EXPECT_TRUE(fx::SameSnapshot(LiveFiles(base.msg_dir), before)) << "the base changed";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PackEarlyEnd,
    ::testing::Values(
        EarlyEndCase{"NothingToPack", {"-P", "-R"}, true, nullptr, false, 0, "\xFE No Messages to Pack\r\n"},
        EarlyEndCase{
            "NothingToPackInPlace", {"-P", "-R", "-W"}, true, nullptr, false, 0, "\xFE No Messages to Pack\r\n"},
        EarlyEndCase{"IndexMissing", {"-P", "-R"}, false, names::kMsgIdx, false, 2, "ERROR NUMBER   :2\r\n"},
        EarlyEndCase{"TextMissingInPlace", {"-P", "-W"}, false, names::kMsgTxt, false, 2, "ERROR NUMBER   :2\r\n"},
        // The board report needs the board names: the normal pack fails
        // before its replacement.
        EarlyEndCase{"BoardNamesMissingForTheReport",
                     {"-P", "-R", "-LOG"},
                     false,
                     names::kMsgCfg,
                     true,
                     2,
                     "ERROR NUMBER   :2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovane
