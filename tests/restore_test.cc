// drovane-restore: the messages a pack should not have dropped put back as
// new messages after the posts made since, each selection of the command
// line taking what it names, links kept only within what comes back, the
// result a sound base; a restore interrupted at any operation leaves,
// after the next run of drovane or drovane-restore, the base as before or
// as after it, with any post the board made since (fault_restore_test.cc);
// the record of either version is rolled back, around the board's posts
// where there are any; a held base and numbers past 32767 are refused
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "base/restore_records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "check/base_checks.h"
#include "check/base_loader.h"
#include "platform/host_system.h"
#include "rebuild/restore_record.h"
#include "restore/restore_program.h"
#include "support/board_copy.h"
#include "support/carried_post.h"
#include "support/fault_loops.h"
#include "support/other_holder.h"
#include "support/restore_fixture.h"
#include "support/run_binary.h"
#include "support/run_in_process.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using fx::MorningAfterBoard;
using fx::PackedAndPosted;
using fx::ProblemLines;
using fx::ProblemsOf;
using fx::Restore;
using fx::SubjectOf;
using fx::Subjects;

// After a pack and a post since: what the pack dropped on board 1 comes
// back numbered after the post, its text and index records appended, the
// reply links within what comes back translated and the others cut, the
// counts of MSGINFO.BBS raised; the base before it is untouched byte for
// byte, drovane-check finds it sound, and the log says what was added.
TEST(Restore, PutsBackWhatThePackDroppedAfterThePostsMadeSince) {
  const fx::TempDir temp;
  const fx::Layout board = PackedAndPosted(temp.path() / "board");
  const fs::path kept = board.msg_dir / "DROVANE.BAK";
  const auto before = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));
  const auto text_before = fx::ReadBytes(board.MsgFile("MSGTXT.BBS"));
  const auto info_before = fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0);
  ASSERT_EQ(SubjectOf(before.back()), "Posted since");
  ASSERT_EQ(before.back().MsgNum.Get(), 14);  // one past HighMsg, which the pack lowered

  const fx::RunResult run = Restore(board, {"--dropped", "--board", "1"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("  Old  Board    New  Subject\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    4      1     18  Message 4\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\xFE 5 messages restored from "), std::string::npos) << run.out;

  const auto headers = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));
  const auto source = fx::ReadRecords<HdrRecord>(kept / "MSGHDR.BBS");
  const auto source_text = fx::ReadRecords<MsgTxtRecord>(kept / "MSGTXT.BBS");
  const auto text = fx::ReadRecords<MsgTxtRecord>(board.MsgFile("MSGTXT.BBS"));
  ASSERT_EQ(headers.size(), before.size() + 5);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), headers.begin(),
                         [](const HdrRecord& a, const HdrRecord& b) { return fx::SameBytes(a, b); }));
  const auto bytes = fx::ReadBytes(board.MsgFile("MSGTXT.BBS"));
  EXPECT_TRUE(std::equal(text_before.begin(), text_before.end(), bytes.begin())) << "the live text is kept";

  // Old number -> new one, and the links each restored header must carry.
  const std::map<int, int> renumbered = {{1, 15}, {2, 16}, {3, 17}, {4, 18}, {5, 19}};
  const std::map<int, int> reply_to = {{4, 15}, {5, 18}};
  std::int64_t text_at = static_cast<std::int64_t>(text_before.size() / kTxtSize);
  for (std::size_t k = 0; k < 5; ++k) {
    const HdrRecord& got = headers[before.size() + k];
    const int old = static_cast<int>(k) + 1;
    const HdrRecord& was = source.at(k);
    ASSERT_EQ(was.MsgNum.Get(), old);
    HdrRecord want = was;
    want.MsgNum = static_cast<std::int16_t>(renumbered.at(old));
    want.StartRec = static_cast<std::uint16_t>(text_at);
    want.ReplyTo = static_cast<std::int16_t>(reply_to.count(old) ? reply_to.at(old) : 0);
    want.SeeAlsoNum = 0;
    EXPECT_TRUE(fx::SameBytes(got, want)) << "message " << old;
    for (int r = 0; r < was.NumRecs.Get(); ++r) {
      EXPECT_TRUE(fx::SameBytes(text.at(static_cast<std::size_t>(text_at + r)),
                                source_text.at(static_cast<std::size_t>(was.StartRec.Get() + r))));
    }
    text_at += was.NumRecs.Get();
  }
  EXPECT_EQ(static_cast<std::int64_t>(text.size()), text_at);

  const auto idx = fx::ReadRecords<IdxRecord>(board.MsgFile("MSGIDX.BBS"));
  const auto to_idx = fx::ReadRecords<MsgToIdxRecord>(board.MsgFile("MSGTOIDX.BBS"));
  ASSERT_EQ(idx.size(), headers.size());
  ASSERT_EQ(to_idx.size(), headers.size());
  EXPECT_EQ(idx.back().MsgNum.Get(), 19);
  EXPECT_EQ(idx.back().Board, 1);
  EXPECT_EQ(to_idx[before.size() + 3].View(), "Sysop");  // message 4
  const InfoRecord info = fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0);
  EXPECT_EQ(info.HighMsg.Get(), 19);
  EXPECT_EQ(info.LowMsg.Get(), info_before.LowMsg.Get());
  EXPECT_EQ(info.TotalActive.Get(), info_before.TotalActive.Get() + 5);
  EXPECT_EQ(info.ActiveMsgs[0].Get(), info_before.ActiveMsgs[0].Get() + 5);
  EXPECT_EQ(info.ActiveMsgs[1].Get(), info_before.ActiveMsgs[1].Get());

  EXPECT_FALSE(fs::exists(board.MsgFile("DROVANE.RST")));
  EXPECT_EQ(ProblemLines(ProblemsOf(board)), "");
  const fx::RunResult check = fx::RunProgram(DROVANE_CHECK_BINARY, {}, fx::OptionsFor(board));
  EXPECT_TRUE(check.Exited(0)) << check;
  const auto log = faults::ReadLines(board.WorkFile("drovane.log"));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("Restored message 4 on board 1 as 18") != std::string::npos;
  }));
}

// The record an interrupted restore left, of either version, read by
// drovane-check and rolled back by the next run. Here "the restore" is a
// post appended after the record was written, so that its header is known:
// a version 2 record that lists it is cut back like a version 1 record;
// where the board posted after it, only the restore's header is marked
// deleted and the board's post stays live; a record cut short changes
// nothing.
TEST(Restore, RollsBackTheRecordOfAnInterruptedRestore) {
  enum class Then : std::uint8_t { kNothing, kTheBoardPosts };
  struct Case {
    const char* name;
    int version;
    Then then;
    bool cut_short;
    const char* problem;  // what drovane-check says of the record
    const char* said;     // what the next run says, or nullptr
  };
  const Case cases[] = {
      {"version 1", 1, Then::kNothing, false, check::kRestorePendingKind, kRestoreRolledBack},
      {"version 2", 2, Then::kNothing, false, check::kRestorePendingKind, kRestoreRolledBack},
      {"version 2, the board posted", 2, Then::kTheBoardPosts, false, check::kRestorePendingKind,
       kRestoreRolledBackPostsKept},
      {"version 2 cut short", 2, Then::kTheBoardPosts, true, "restore-not-begun", nullptr},
  };
  const fx::TempDir temp;
  const fx::Layout packed = PackedAndPosted(temp.path() / "packed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::Layout board = fx::CopyBoard(packed, temp.path() / "board");
    const auto before = fx::SnapshotOf(board.msg_dir);
    RestoreStart start;
    start.version = c.version;
    const char* const files[] = {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"};
    for (int f = 0; f < kRestoreFiles; ++f)
      start.sizes[f] = static_cast<std::int64_t>(fs::file_size(board.MsgFile(files[f])));
    start.info_bytes = static_cast<std::int64_t>(fs::file_size(board.MsgFile("MSGINFO.BBS")));
    start.info = fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0);
    const fx::WrittenPost restored = fx::PostAndKeep(board, fx::TodaysPost("Restored", {"put back"}));
    for (int f = 0; f < kRestoreFiles; ++f)
      start.after[f] = static_cast<std::int64_t>(fs::file_size(board.MsgFile(files[f])));
    start.info_bytes_after = static_cast<std::int64_t>(fs::file_size(board.MsgFile("MSGINFO.BBS")));
    start.info_after = fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0);
    start.headers = {restored.header};
    std::vector<std::uint8_t> record = RestoreRecordBytes(start);
    if (c.cut_short) record.pop_back();
    fx::WriteBytes(board.MsgFile("DROVANE.RST"), record);
    if (c.then == Then::kTheBoardPosts) fx::AppendPost(board, fx::TodaysPost("Posted by the board", {"keep me"}));
    const auto problems = ProblemsOf(board);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0].kind, c.problem);
    const bool keeps = c.said == kRestoreRolledBackPostsKept;
    EXPECT_EQ(problems[0].text.find("the board posted since") != std::string::npos, keeps) << problems[0].text;
    const auto written = fx::SnapshotOf(board.msg_dir);

    const fx::RunResult next = Restore(board, {"--dropped", "--board", "200"});
    ASSERT_TRUE(next.Exited(0)) << next;
    EXPECT_FALSE(fs::exists(board.MsgFile("DROVANE.RST")));
    const auto log = faults::ReadLines(board.WorkFile("drovane.log"));
    if (c.said != nullptr) {
      EXPECT_NE(next.out.find(std::string("\xFE ") + c.said + "\r\n"), std::string::npos) << next.out;
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(std::string("\xFE ") + c.said) != std::string::npos;
      })) << "the log says it";
    }
    const auto headers = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));
    if (c.cut_short) {
      auto want = written;
      want.erase("DROVANE.RST");
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), want)) << "nothing is rolled back";
    } else if (c.then == Then::kNothing) {
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before))
          << fx::SnapshotDifference(fx::SnapshotOf(board.msg_dir), before);
    } else {
      // Nothing cut: the restore's header marked deleted, the board's post
      // after it as the board wrote it, the index files and MSGINFO.BBS
      // rebuilt from the headers.
      const auto before_headers = fx::ReadRecords<HdrRecord>(packed.MsgFile("MSGHDR.BBS"));
      ASSERT_EQ(headers.size(), before_headers.size() + 2);
      HdrRecord marked = restored.header;
      marked.MarkDeleted();
      EXPECT_TRUE(fx::SameBytes(headers[before_headers.size()], marked));
      EXPECT_EQ(SubjectOf(headers.back()), "Posted by the board");
      EXPECT_TRUE(headers.back().IsLive());
      EXPECT_EQ(fx::ReadBytes(board.MsgFile("MSGTXT.BBS")), written.at("MSGTXT.BBS").bytes);
      EXPECT_EQ(fx::ReadRecords<IdxRecord>(board.MsgFile("MSGIDX.BBS")).size(), headers.size());
      EXPECT_EQ(fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0).HighMsg.Get(),
                headers.back().MsgNum.Get());
    }
    EXPECT_EQ(ProblemLines(ProblemsOf(board)), "");
    fs::remove_all(board.root);
  }
}

// Each selection takes what it names, in header order; one that names
// nothing changes nothing.
TEST(Restore, TakesWhatTheSelectionNames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> restored;  // old numbers, in the order they come back
  };
  const std::vector<Case> cases = {
      {{"--dropped"}, {1, 2, 3, 4, 5, 14}},  // the deleted one comes back live
      {{"--dropped", "--board", "1"}, {1, 2, 3, 4, 5}},
      {{"--dropped", "--number", "3-5"}, {3, 4, 5}},
      {{"--dropped", "--number", "14"}, {14}},
      {{"--dropped", "--board", "2"}, {}},
      {{"--number", "6-7"}, {6, 7}},  // the kept base, not only its dropped list
      {{"--board", "2", "--number", "10-40"}, {10, 11, 12}},
      {{"DROVANE.BAK", "--board", "3"}, {13}},  // a SOURCE named; 14 was deleted there
  };
  const fx::TempDir temp;
  const fx::Layout packed = PackedAndPosted(temp.path() / "packed");
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    fx::Layout board = fx::CopyBoard(packed, temp.path() / "board");
    std::vector<std::string> args = c.args;
    if (args[0] == "DROVANE.BAK") args[0] = (board.msg_dir / "DROVANE.BAK").string();
    const auto before = fx::SnapshotOf(board.msg_dir);
    const auto headers_before = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));

    const fx::RunResult run = Restore(board, args);
    ASSERT_TRUE(run.Exited(0)) << run;
    const auto headers = fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS"));
    std::vector<std::string> want;
    for (const int n : c.restored) want.push_back("Message " + std::to_string(n));
    EXPECT_EQ(Subjects({headers.begin() + static_cast<std::ptrdiff_t>(headers_before.size()), headers.end()}), want);
    for (std::size_t k = headers_before.size(); k < headers.size(); ++k) EXPECT_TRUE(headers[k].IsLive());
    if (c.restored.empty()) {
      EXPECT_NE(run.out.find("No messages to restore"), std::string::npos) << run;
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before));
    }
    EXPECT_EQ(ProblemLines(ProblemsOf(board)), "");
  }
}

// A dry run shows the table and changes nothing.
TEST(Restore, DryRunShowsTheTableAndChangesNothing) {
  const fx::TempDir temp;
  const fx::Layout board = PackedAndPosted(temp.path() / "board");
  const auto before = fx::SnapshotOf(board.root);
  const fx::RunResult run = Restore(board, {"--dropped", "--dry-run"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("   14      3     20  Message 14\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Dry run: 6 messages would be restored, nothing changed"), std::string::npos) << run.out;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.root), before));
}

// The number that would pass 32767 refuses the whole restore, the base
// untouched; the last one that fits is taken.
TEST(Restore, RefusesNumbersPast32767) {
  struct Case {
    int highest;
    bool refused;
  };
  const fx::TempDir temp;
  // The source: a base of its own with three live messages.
  fx::Description source_board;
  for (int n = 1; n <= 3; ++n) source_board.messages.push_back({.num = n, .subject = "Old " + std::to_string(n)});
  const fx::Layout source = fx::Build(source_board, temp.path() / "source");
  for (const Case c : {Case{32764, false}, Case{32765, true}}) {
    SCOPED_TRACE(c.highest);
    fx::Description live;
    live.messages = {{.num = 100}, {.num = c.highest}};
    const fx::Layout board = fx::Build(live, temp.path() / ("live" + std::to_string(c.highest)));
    const auto before = fx::SnapshotOf(board.msg_dir);
    const fx::RunResult run = Restore(board, {source.msg_dir.string()});
    if (c.refused) {
      EXPECT_TRUE(run.Exited(201)) << run;
      EXPECT_NE(run.err.find("drovane-restore: 3 messages numbered from 32766 would pass 32767: nothing restored"),
                std::string::npos)
          << run;
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before));
    } else {
      ASSERT_TRUE(run.Exited(0)) << run;
      EXPECT_EQ(fx::ReadRecords<HdrRecord>(board.MsgFile("MSGHDR.BBS")).back().MsgNum.Get(), 32767);
      EXPECT_EQ(fx::ReadRecords<InfoRecord>(board.MsgFile("MSGINFO.BBS")).at(0).HighMsg.Get(), 32767);
    }
  }
}

// The board holding a file of the base (or another program the directory)
// stops the restore before it writes anything; the real program, so that
// the holder is another process's lock as the board's is.
TEST(Restore, RefusesABaseTheBoardHolds) {
  const fx::TempDir temp;
  const fx::Layout board = PackedAndPosted(temp.path() / "board");
  const auto before = fx::SnapshotOf(board.msg_dir);
  for (const char* name : {"MSGTXT.BBS", "MSGINFO.BBS"}) {
    SCOPED_TRACE(name);
    fx::OtherHolder holder(board.MsgFile(name));
    ASSERT_TRUE(holder.Held());
    const fx::RunResult run = fx::RunProgram(DROVANE_RESTORE_BINARY, {"--dropped"}, fx::OptionsFor(board));
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_NE(run.err.find("drovane-restore: the base is in use: nothing restored"), std::string::npos) << run;
    EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before));
  }
  fx::OtherHolder directory(board.msg_dir, true);
  ASSERT_TRUE(directory.Held());
  EXPECT_TRUE(fx::RunProgram(DROVANE_RESTORE_BINARY, {"--dropped"}, fx::OptionsFor(board)).Exited(5));
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before));
}

// The command line: usage errors exit 64 and say why on standard error.
TEST(Restore, RefusesABadCommandLine) {
  const fx::TempDir temp;
  const fx::Layout board = fx::Build(MorningAfterBoard(), temp.path() / "board");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--board", "0"},
                                                                                    {"--board", "201"},
                                                                                    {"--number", "5-3"},
                                                                                    {"--number", "x"},
                                                                                    {"--number"},
                                                                                    {"a", "b"},
                                                                                    {"--frobnicate"},
                                                                                    {"--dropped=1"}}) {
    const fx::RunResult run = Restore(board, args);
    EXPECT_TRUE(run.Exited(64)) << args[0] << run;
    EXPECT_NE(run.err.find("Try 'drovane-restore --help'"), std::string::npos) << run;
  }
  const fx::RunResult help = Restore(board, {"--help"});
  EXPECT_TRUE(help.Exited(0));
  EXPECT_NE(help.out.find("Usage: drovane-restore [SOURCE]"), std::string::npos) << help;
  EXPECT_TRUE(Restore(board, {"--version"}).Exited(0));
}

}  // namespace
}  // namespace drovane
