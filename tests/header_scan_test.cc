#include "scan/header_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "driver/jobs.h"
#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "run/run_log.h"
#include "scan/purge_rules.h"
#include "scan/survivor_table.h"
#include "support/directory_snapshot.h"
#include "support/host.h"
#include "support/pack_expectations.h"
#include "support/run_binary.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

// Selects the function under test: kNormal calls Scan_hdr, kInPlace calls Scan_hdr_writeinplace.
// In the end-to-end tests kInPlace adds -W to the arguments instead.
enum class Mode { kNormal, kInPlace };

// Starts the tool's message lines, on standard output and in the log. The space ends the hex
// escape, so the byte is FE whatever text is appended.
const std::string kB = "\xFE ";

// How a scan ended, and what it wrote on standard output.
struct Outcome {
  // kReturned means the scan came back and the pack would go on, kEnded that it threw RunEnd, as
  // it does when nothing is to be dropped, and kFailed that it threw RunFailure.
  enum Kind { kReturned, kEnded, kFailed } kind = kReturned;
  // Exit code of a RunEnd or error code of a RunFailure; it stays 0 when the scan returned.
  int code = 0;
  std::string out;
};

// A renumber table entry as plain integers, so that whole tables can be compared and printed in
// one assertion. The field start is the text position after compaction, not the one in the old
// header.
struct Entry {
  int new_num, old_num, start;
  bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries through this operator when a comparison of tables fails.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << "{new " << e.new_num << ", old " << e.old_num << ", start " << e.start << "}";
}

// Every entry of a directory tree, with the bytes of each file.
fx::DirectorySnapshot Snapshot(const fs::path& root) { return fx::SnapshotOf(root, {.subdirectories = true}); }

// Runs one scan in-process over a base laid out by the board builder; the
// run and its pack last for the test, as they last for a job.
class HeaderScanTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    run_.system = &fx::Host();
    run_.log.StartClock(fx::Host());
  }
  void TearDown() override {
    CaptureOutput(false);
    run_.log.Close();
  }

  Mode mode() const { return GetParam(); }
  bool InPlace() const { return mode() == Mode::kInPlace; }

  void Lay(const fx::Description& d) {
    base_ = fx::Build(d, dir_.path());
    UseDirectories();
  }
  // A base written record by record, for shapes the builder will not make.
  void LayRaw(const std::vector<HdrRecord>& headers, std::size_t text_records) {
    fx::Description d;
    d.settings.write_users = d.settings.write_lastread = false;
    base_ = fx::Build(d, dir_.path());
    fx::WriteRecords(base_.MsgFile(names::kMsgHdr), headers);
    std::vector<MsgTxtRecord> texts(text_records);
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i].Assign("text " + std::to_string(i));
    fx::WriteRecords(base_.MsgFile(names::kMsgTxt), texts);
    base_.headers = headers;
    base_.texts = texts;
    UseDirectories();
  }
  void UseDirectories() {
    settings().msg_path = base_.msg_dir.string() + "/";
    settings().sys_path = base_.sys_dir.string() + "/";
  }
  RunSettings& settings() { return run_.settings; }
  PackDecisions& decisions() { return pack_.decisions; }

  Outcome Run() {
    Outcome o;
    CaptureOutput(true);
    try {
      scan_ = InPlace() ? ScanHeadersInPlace(pack_) : ScanHeaders(pack_);
      // The pack job ends such a run: its lines follow the scan's.
      if (!SurvivorsToPack(scan_)) {
        o.kind = Outcome::kEnded;
        o.code = EndJob(run_, {0, {kNothingToPackLine}, true});
      }
    } catch (const RunFailure& f) {
      o.kind = Outcome::kFailed;
      o.code = f.Code();
    }
    o.out = TakeCapturedOutput();
    CaptureOutput(false);
    return o;
  }

  // Runs the scan with the log file in the base's working directory.
  Outcome RunLogged() {
    const fs::path work = base_.work_dir;
    fs::create_directories(work);
    fs::remove(work / names::kLog);
    run_.log.Open(fx::Host(), (work / names::kLog).string());
    Outcome o = Run();
    run_.log.Close();
    return o;
  }
  // The log lines that name a message the scan dropped or kept, without
  // their date and time.
  std::vector<std::string> MessageLogLines() const {
    std::vector<std::string> lines;
    for (const std::string& text : packtest::LogTexts(base_)) {
      if (text.find("message deleted: ") != std::string::npos || text.find("message kept: ") != std::string::npos) {
        lines.push_back(text);
      }
    }
    return lines;
  }

  // The headers as the scan decided them: the scan writes nothing, so
  // MSGHDR.BBS with its plan applied (the headers it keeps get their kept
  // text length, the others a mark).
  std::vector<HdrRecord> Marked() const {
    std::vector<HdrRecord> headers = fx::ReadRecords<HdrRecord>(base_.MsgFile(names::kMsgHdr));
    std::vector<bool> kept(headers.size(), false);
    for (const Survivor& s : scan_.survivors) {
      const auto at = static_cast<std::size_t>(s.header);
      headers.at(at).NumRecs = s.count;
      kept[at] = true;
    }
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (!kept[i]) headers[i].MarkDeleted();
    }
    return headers;
  }
  std::vector<bool> DeletedMarks() const {
    std::vector<bool> marks;
    for (const HdrRecord& h : Marked()) marks.push_back(h.IsDeleted());
    return marks;
  }
  std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    const SurvivorTable& table = scan_.survivors;
    for (std::size_t k = 0; k < table.Size(); ++k) {
      entries.push_back({table.NewNum(k), table[k].old_num, table.NewStart(k)});
    }
    return entries;
  }
  bool TmpExists() const { return fx::FindFile(base_.msg_dir, names::kMsgHdrTmp).has_value(); }
  std::string Scanning() const { return kB + "Scanning    - MSGHDR.BBS" + (InPlace() ? "" : "      \r\n"); }
  std::string ModeLines() const { return InPlace() ? kB + "WRITE IN PLACE MODE ON \r\n" : ""; }
  static std::string Totals(int total, int deleted) {
    return kB + "Total Messages = " + std::to_string(total) + "\r\n" + kB +
           "Total Deleted  = " + std::to_string(deleted) + "\r\n" + kB +
           "Total to Pack  = " + std::to_string(total - deleted) + "\r\n\r\n";
  }

  fx::TempDir dir_;
  fx::Layout base_;
  RunContext run_;
  PackRun pack_{run_};
  ScanResult scan_;
};

INSTANTIATE_TEST_SUITE_P(Modes, HeaderScanTest, ::testing::Values(Mode::kNormal, Mode::kInPlace),
                         [](const auto& info) { return info.param == Mode::kNormal ? "Normal" : "InPlace"; });

// Here records is the number of text records laid in the file. Tests then set start_rec or
// num_recs to make the header claim something else, while the laid texts stay where they are.
fx::Message Msg(int num, int records = 1) {
  fx::Message m;
  m.num = num;
  m.text_records = records;
  return m;
}

TEST_P(HeaderScanTest, CrossLinkedTextKeepsTheFirstHeader) {
  fx::Description d;
  d.messages = {Msg(1, 2), Msg(2), Msg(3, 2), Msg(4)};
  d.messages[2].start_rec = 1;  // shares record 1 with message 1
  d.messages[3].start_rec = 4;  // its own record 5 is free; 4 belongs to message 3
  d.messages[3].num_recs = 1;
  Lay(d);
  // Message 3 was laid at 3..4; message 4's override points at record 4.
  settings().log = true;
  const Outcome o = RunLogged();

  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(DeletedMarks(), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(o.out, kB + "LOGGING ON\r\n" + ModeLines() + Scanning() + Totals(4, 1));
  const std::vector<std::uint8_t> log_bytes = fx::ReadBytes(base_.work_dir / names::kLog);
  const std::string log(log_bytes.begin(), log_bytes.end());
  EXPECT_NE(log.find("  " + kB + "Cross linked message deleted: 3\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  " + kB + "Total Deleted  = 1\r\n"), std::string::npos) << log;
  // Kept records 0, 1 (message 1), 2 (message 2), 4 (message 4).
  EXPECT_EQ(Entries(), (std::vector<Entry>{{1, 1, 0}, {2, 2, 2}, {4, 4, 3}}));
  EXPECT_EQ(scan_.kept_text_records, 4u);
}

TEST_P(HeaderScanTest, OverlapWithDroppedMessagesOnlyIsNoCrossLink) {
  fx::Description d;
  d.messages = {Msg(1, 3), Msg(2, 2), Msg(3)};
  d.messages[0].attr = kAttrDeleted;
  d.messages[1].start_rec = 1;  // inside the deleted message's text
  Lay(d);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(DeletedMarks(), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(Entries(), (std::vector<Entry>{{2, 2, 0}, {3, 3, 2}}));
  for (std::int64_t r = 0; r < 6; ++r) EXPECT_EQ(scan_.kept_text.BitIsSet(r), r == 1 || r == 2 || r == 5) << r;
}

// MSGTXT.BBS holds records 0 to 3: message 1 (deleted) has record 0,
// messages 2 to 4 records 1 to 3, unless a case points them elsewhere. No
// survivor may keep a record the file lacks.
TEST_P(HeaderScanTest, TextPastTheEndOfTheFile) {
  struct Text {
    std::size_t message;  // index
    int start_rec, num_recs;
  };
  struct Case {
    const char* name;
    std::vector<Text> texts;
    std::vector<bool> deleted;
    std::vector<int> num_recs;  // as the marked header file holds them
    std::vector<std::string> log;
    std::vector<Entry> entries;
  };
  const std::string missing = kB + "Text missing, message deleted: ";
  const std::string cut = kB + "Text cut short, message kept: ";
  const std::vector<Case> cases = {
      {"EndsAtTheEnd", {}, {true, false, false, false}, {1, 1, 1, 1}, {}, {{2, 2, 0}, {3, 3, 1}, {4, 4, 2}}},
      {"WhollyPast", {{2, 10, 2}}, {true, false, true, false}, {1, 1, 2, 1}, {missing + "3"}, {{2, 2, 0}, {4, 4, 1}}},
      {"StartsAtTheEnd",
       {{2, 4, 1}},
       {true, false, true, false},
       {1, 1, 1, 1},
       {missing + "3"},
       {{2, 2, 0}, {4, 4, 1}}},
      {"PartlyPast",
       {{3, 3, 5}},
       {true, false, false, false},
       {1, 1, 1, 1},
       {cut + "4"},
       {{2, 2, 0}, {3, 3, 1}, {4, 4, 2}}},
      {"PartlyPastFromFurtherBack",
       {{2, 2, 4}, {3, 0, 1}},
       {true, false, false, false},
       {1, 1, 2, 1},
       {cut + "3"},
       {{2, 2, 1}, {3, 3, 2}, {4, 4, 0}}},
      // The records past the end are no one's, so no cross-link either.
      {"TwoTextsPastTheEndShareNothing",
       {{2, 10, 2}, {3, 11, 1}},
       {true, false, true, true},
       {1, 1, 2, 1},
       {missing + "3", missing + "4"},
       {{2, 2, 0}}},
      // Cut to the records that exist, it shares one with message 2: it goes
      // as a cross-link and keeps its header as it was, bar the mark.
      {"CutShortAndCrossLinked",
       {{3, 1, 6}},
       {true, false, false, true},
       {1, 1, 1, 6},
       {kB + "Cross linked message deleted: 4"},
       {{2, 2, 0}, {3, 3, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Description d;
    d.messages = {Msg(1), Msg(2), Msg(3), Msg(4)};
    d.messages[0].attr = kAttrDeleted;
    for (const Text& t : c.texts) {
      d.messages[t.message].start_rec = t.start_rec;
      d.messages[t.message].num_recs = t.num_recs;
    }
    Lay(d);
    settings().log = true;
    const Outcome o = RunLogged();
    ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
    ASSERT_EQ(scan_.text_records, 4);
    const int deleted = static_cast<int>(std::count(c.deleted.begin(), c.deleted.end(), true));
    EXPECT_EQ(o.out, kB + "LOGGING ON\r\n" + ModeLines() + Scanning() + Totals(4, deleted));
    EXPECT_EQ(DeletedMarks(), c.deleted);
    std::vector<int> num_recs;
    for (const HdrRecord& h : Marked()) num_recs.push_back(h.NumRecs);
    EXPECT_EQ(num_recs, c.num_recs);
    EXPECT_EQ(MessageLogLines(), c.log);
    EXPECT_EQ(Entries(), c.entries);
    for (std::int64_t r = 4; r < scan_.kept_text.Size(); ++r)
      EXPECT_FALSE(scan_.kept_text.BitIsSet(r)) << "bit past the end: " << r;
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < c.deleted.size(); ++i) {
      if (!c.deleted[i]) kept += static_cast<std::uint32_t>(c.num_recs[i]);
    }
    EXPECT_EQ(scan_.kept_text_records, kept);
  }
}

// Both edges of the board range are covered: 1 and 200 are kept, 0 and 201 are dropped. A text
// length must be at least 1, and -32768 is the lowest value the 16-bit field can hold.
TEST_P(HeaderScanTest, BadBoardsAndLengthsAreDropped) {
  fx::Description d;
  const std::vector<std::pair<int, int>> board_and_recs = {{1, 1},   {0, 1}, {201, 1}, {255, 1},
                                                           {200, 1}, {1, 0}, {1, -1},  {1, -32768}};
  for (std::size_t i = 0; i < board_and_recs.size(); ++i) {
    fx::Message m = Msg(static_cast<int>(i + 1));
    m.board = board_and_recs[i].first;
    m.num_recs = board_and_recs[i].second;
    d.messages.push_back(m);
  }
  Lay(d);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(DeletedMarks(), (std::vector<bool>{false, true, true, true, false, true, true, true}));
  EXPECT_EQ(o.out, ModeLines() + Scanning() + Totals(8, 6));
}

TEST_P(HeaderScanTest, RenumberingSwitchesOnAbove25000) {
  struct Case {
    int last_num;
    bool renumber;
  };
  for (const Case c :
       {Case{25000, false}, Case{25001, true}, Case{32767, true}, Case{-1, true}, Case{-32768, true}, Case{1, false}}) {
    SCOPED_TRACE(c.last_num);
    decisions().renumber = false;
    fx::Description d;
    d.messages = {Msg(10), Msg(20), Msg(c.last_num)};
    d.messages[0].attr = kAttrDeleted;
    Lay(d);
    const Outcome o = Run();
    ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
    EXPECT_EQ(scan_.renumber, c.renumber);
    EXPECT_EQ(o.out, (c.renumber ? kB + "RENUMBER ON\r\n" : "") + ModeLines() + Scanning() + Totals(3, 1));
    EXPECT_EQ(Entries(),
              (std::vector<Entry>{{c.renumber ? 1 : 20, 20, 0}, {c.renumber ? 2 : c.last_num, c.last_num, 1}}));
  }
}

TEST_P(HeaderScanTest, HundredHeadersShowProgressOnTheScreenOnly) {
  fx::Description d;
  for (int i = 1; i <= 100; ++i) d.messages.push_back(Msg(i));
  for (const int i : {3, 50, 99}) d.messages[static_cast<std::size_t>(i)].attr = kAttrDeleted;
  Lay(d);
  decisions().clean = true;
  decisions().renumber = true;
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(o.out, kB + "CLEAN MODE ON\r\n" + kB + "RENUMBER ON\r\n" + ModeLines() + Scanning() + Totals(100, 3));
  EXPECT_EQ(static_cast<std::int32_t>(scan_.survivors.Size()), 97);
  const std::vector<Entry> entries = Entries();
  ASSERT_EQ(entries.size(), 97u);
  EXPECT_EQ(entries[3], (Entry{4, 5, 3}));
  EXPECT_EQ(entries.back(), (Entry{97, 99, 96}));
}

TEST_P(HeaderScanTest, NothingToDropEndsTheRunAndTouchesNothing) {
  fx::Description d;
  d.messages = {Msg(1, 2), Msg(2), Msg(25001)};
  Lay(d);
  decisions().renumber = true;
  decisions().purge = true;  // the board has no rules
  const auto before = Snapshot(dir_.path());
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kEnded);
  EXPECT_EQ(o.code, 0);
  const std::string expected = kB + "RENUMBER ON\r\n" + ModeLines() + kB + "Scanning    - MsgCfg.Dat\r\n" + Scanning() +
                               "\r\n" + kB + "No Messages to Pack\r\n" + kB + "RunTime: ";
  EXPECT_EQ(o.out.substr(0, expected.size()), expected) << o.out;
  EXPECT_FALSE(TmpExists());
  EXPECT_FALSE(scan_.kept_text.IsLive());
  EXPECT_TRUE(fx::SameSnapshot(Snapshot(dir_.path()), before));
}

TEST_P(HeaderScanTest, EmptyHeaderFileHasNothingToPack) {
  LayRaw({}, 0);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kEnded) << o.out;
  EXPECT_FALSE(scan_.renumber);
  EXPECT_NE(o.out.find(kB + "No Messages to Pack\r\n"), std::string::npos);
  EXPECT_FALSE(TmpExists());
}

// Text addressed across record 65535 neither wraps to the start of the file
// nor stops there.
TEST_P(HeaderScanTest, TextRecordNumbersDoNotWrap) {
  const std::vector<HdrRecord> h = {scantest::MakeHdr(1, 1, 65535, 3), scantest::MakeHdr(2, 1, 0, 2),
                                    scantest::MakeHdr(3, 1, 1, 1, "01-01-24", kAttrDeleted),
                                    scantest::MakeHdr(4, 1, 2, 1)};
  LayRaw(h, 3);
  // The records up to 65537 exist (a sparse stretch of the file).
  fs::resize_file(base_.MsgFile(names::kMsgTxt), std::uintmax_t{65538} * kTxtSize);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(DeletedMarks(), (std::vector<bool>{false, false, true, false}));
  for (const std::int64_t r : {65535, 65536, 65537}) EXPECT_TRUE(scan_.kept_text.BitIsSet(r)) << r;
  EXPECT_EQ(Entries(), (std::vector<Entry>{{1, 1, 3}, {2, 2, 0}, {4, 4, 2}}));
}

// Texts that do not lie in header order still get the place their records
// take in the compacted file.
TEST_P(HeaderScanTest, TextPositionsFollowTheFileOrder) {
  fx::Description d;
  d.messages = {Msg(1, 2), Msg(2, 1), Msg(3, 3), Msg(4, 1)};
  d.messages[1].attr = kAttrDeleted;
  d.settings.text_order = fx::TextOrder::kReverse;  // 4, 3, 2, 1: records 0 | 1-3 | 4 | 5-6
  Lay(d);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  // Confirms the layout the expected entries rest on. Deleting message 2 frees record 4, so only
  // message 1, which lies behind it, moves: from 5 to 4.
  ASSERT_EQ(base_.headers[0].StartRec, 5);
  EXPECT_EQ(Entries(), (std::vector<Entry>{{1, 1, 4}, {3, 3, 1}, {4, 4, 0}}));
}

TEST_P(HeaderScanTest, PurgeAgainstTheBoardTestsInEachModesOrder) {
  fx::Description d;
  d.boards = {{.number = 1, .keep_cnt = 2}, {.number = 2, .kill_old = 30}};
  d.messages = {Msg(1), Msg(2), Msg(3), Msg(4), Msg(5), Msg(6)};
  d.messages[0].num_recs = 0;  // board 1, count 3 > 2
  d.messages[3].board = 2;
  d.messages[3].age = 31;
  d.messages[4].board = 201;
  d.messages[4].age = 400;
  d.messages[5].board = 2;
  d.messages[5].age = 30;
  d.settings.info_counts = fx::InfoCounts::kAllHeaders;  // board 1 counts 3, board 2 counts 2
  Lay(d);
  decisions().purge = true;
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  if (InPlace()) {
    // The length test drops message 1 first: the count stays 3 and the count
    // rule takes message 2.
    EXPECT_EQ(DeletedMarks(), (std::vector<bool>{true, true, false, true, true, false}));
    EXPECT_EQ(scan_.purge.counts.ActiveMsgs[0], 2);
  } else {
    // The count rule takes message 1 and lowers the count to 2.
    EXPECT_EQ(DeletedMarks(), (std::vector<bool>{true, false, false, true, true, false}));
    EXPECT_EQ(scan_.purge.counts.ActiveMsgs[0], 2);
  }
  EXPECT_EQ(scan_.purge.counts.ActiveMsgs[1], 1);
  EXPECT_EQ(scan_.shares_files, InPlace()) << "only the in-place purge gives up the locks";
  EXPECT_EQ(o.out, ModeLines() + kB + "Scanning    - MsgCfg.Dat\r\n" + Scanning() + Totals(6, InPlace() ? 4 : 3));
}

TEST_P(HeaderScanTest, MissingPurgeFilesFailTheScan) {
  for (const char* missing : {names::kMsgCfg, names::kMsgInfo}) {
    SCOPED_TRACE(missing);
    fx::Description d;
    d.messages = {Msg(1), Msg(2)};
    Lay(d);
    fs::remove(std::string(missing) == names::kMsgCfg ? base_.SysFile(missing) : base_.MsgFile(missing));
    decisions().purge = true;
    const Outcome o = Run();
    EXPECT_EQ(o.kind, Outcome::kFailed);
    EXPECT_EQ(o.code, err::kFileNotFound);
  }
}

// Both scans leave MSGHDR.BBS as it was and write no copy: their marks are
// the survivor table, which the rebuild keeps from the file itself.
TEST_P(HeaderScanTest, TheScanLeavesTheHeaderFileAsItWas) {
  fx::Description d;
  for (int i = 1; i <= 60; ++i) d.messages.push_back(Msg(i));
  d.messages[7].attr = kAttrDeleted;
  d.messages[30].board = 0;
  d.messages[59].num_recs = 0;
  Lay(d);
  const std::vector<std::uint8_t> original = fx::ReadBytes(base_.MsgFile(names::kMsgHdr));
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  std::vector<HdrRecord> expected = base_.headers;
  expected[30].MarkDeleted();
  expected[59].MarkDeleted();
  EXPECT_EQ(fx::BytesOf(Marked()), fx::BytesOf(expected));
  EXPECT_TRUE(fx::ReadBytes(base_.MsgFile(names::kMsgHdr)) == original);
  EXPECT_FALSE(TmpExists());
}

TEST_P(HeaderScanTest, TooManySurvivorsFailAfterTheScan) {
  for (const int survivors : {32767, 32768}) {
    SCOPED_TRACE(survivors);
    // A deleted header on record 0, then the survivors with a record each:
    // the header file is past 32767 records either way.
    std::vector<HdrRecord> h = {scantest::MakeHdr(0, 1, 0, 1, "01-01-24", kAttrDeleted)};
    for (int i = 1; i <= survivors; ++i) {
      h.push_back(scantest::MakeHdr(static_cast<std::int16_t>(i % 20000 + 1), 1, static_cast<std::uint16_t>(i), 1));
    }
    LayRaw(h, static_cast<std::size_t>(survivors) + 1);
    fs::remove(base_.MsgFile(names::kMsgHdrTmp));  // left by the round before
    decisions().renumber = true;
    const auto before = Snapshot(base_.msg_dir);
    const Outcome o = Run();
    if (survivors == 32767) {
      ASSERT_EQ(o.kind, Outcome::kReturned) << o.out.substr(0, 300);
      ASSERT_EQ(static_cast<std::int32_t>(scan_.survivors.Size()), 32767);
      // Room for the most a pack numbers and no more: the scan stores none
      // past them.
      EXPECT_EQ(scan_.survivors.Capacity(), 32767u);
      EXPECT_EQ(Entries().back(), (Entry{32767, 32767 % 20000 + 1, 32766}));
      continue;
    }
    ASSERT_EQ(o.kind, Outcome::kFailed) << o.out.substr(0, 300);
    EXPECT_EQ(o.code, err::kRangeCheck);
    EXPECT_EQ(scan_.outcome, ScanOutcome::kTooManySurvivors);
    EXPECT_TRUE(scan_.survivors.Empty());
    EXPECT_EQ(o.out, kB + "RENUMBER ON\r\n" + ModeLines() + Scanning() + Totals(32769, 1) + kB +
                         "Too many messages: 32768 would remain, the limit is 32767\r\n");
    EXPECT_FALSE(TmpExists());
    if (!InPlace()) {
      EXPECT_TRUE(fx::SameSnapshot(Snapshot(base_.msg_dir), before));
    }
  }
}

// The output is the error line alone, so the bit set is created before the mode and scanning lines
// are printed. Some file systems refuse a sparse file this large, and the test is then skipped.
TEST_P(HeaderScanTest, BitSetTooLargeForTheTextFileFails) {
  LayRaw({scantest::MakeHdr(1, 1, 0, 1)}, 1);
  // A sparse MSGTXT.BBS of one record more than the bit set may hold.
  std::error_code ec;
  fs::resize_file(base_.MsgFile(names::kMsgTxt), static_cast<std::uintmax_t>(LargeBitSet::kMaxBits + 1) * kTxtSize, ec);
  if (ec) GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kFailed) << o.out;
  EXPECT_EQ(o.code, err::kRangeCheck);
  EXPECT_EQ(o.out,
            std::string(InPlace() ? "Failed to initialize inplace bitset : " : "Failed to initialize bitset : ") +
                "8501\r\n");
  EXPECT_FALSE(TmpExists());
}

// Positions are 32-bit: a header file past 65535 records is scanned, and in
// place written back, record for record, as long as the survivors fit.
TEST_P(HeaderScanTest, HeaderFilePast65535Records) {
  constexpr int kHeaders = 70001;
  std::vector<HdrRecord> h;
  std::vector<HdrRecord> expected;
  for (int i = 0; i < kHeaders; ++i) {
    const bool live = i % 70 == 0;
    h.push_back(scantest::MakeHdr(static_cast<std::int16_t>(i % 30000 + 1), 1, static_cast<std::uint16_t>(i / 70),
                                  live ? 1 : 0));
    expected.push_back(h.back());
    if (!live) expected.back().MarkDeleted();
  }
  LayRaw(h, kHeaders / 70 + 1);
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(o.out, ModeLines() + Scanning() + Totals(kHeaders, kHeaders - 1001));
  EXPECT_EQ(static_cast<std::int32_t>(scan_.survivors.Size()), 1001);
  EXPECT_EQ(Entries().back(), (Entry{70000 % 30000 + 1, 70000 % 30000 + 1, 1000}));
  EXPECT_TRUE(fx::BytesOf(Marked()) == fx::BytesOf(expected));
}

// Whatever bytes the headers hold, the scan ends, reads nothing it should
// not (the sanitizers watch), and what it keeps is consistent.
TEST_P(HeaderScanTest, ArbitraryHeaderBytes) {
  std::mt19937 rng(4242);
  std::vector<HdrRecord> h(600);
  for (HdrRecord& r : h) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
    if (rng() % 2) r.MsgAttr = static_cast<std::uint8_t>(r.MsgAttr & ~kAttrDeleted);
    if (rng() % 2) r.Board = static_cast<std::uint8_t>(1 + rng() % 200);
  }
  LayRaw(h, 5000);
  decisions().purge = true;
  const Outcome o = Run();
  ASSERT_EQ(o.kind, Outcome::kReturned) << o.out;
  EXPECT_EQ(static_cast<std::int32_t>(scan_.survivors.Size()) + static_cast<std::int64_t>(scan_.headers_dropped), 600);
  const std::vector<HdrRecord> marked = Marked();
  ASSERT_EQ(marked.size(), h.size());
  std::int32_t k = 0;
  std::uint32_t blocks = 0;
  for (const HdrRecord& r : marked) {
    if (r.IsDeleted()) continue;
    ++k;
    EXPECT_GE(r.NumRecs, 1);
    EXPECT_GE(r.Board, 1);
    EXPECT_LE(r.Board, kBoardCount);
    EXPECT_EQ(scan_.survivors[static_cast<std::size_t>(k - 1)].old_num, r.MsgNum);
    EXPECT_LE(r.StartRec + r.NumRecs, scan_.text_records) << "a survivor's text runs outside MSGTXT.BBS";
    EXPECT_LE(scan_.survivors.NewStart(static_cast<std::size_t>(k - 1)), r.StartRec);
    blocks += static_cast<std::uint32_t>(r.NumRecs.Get());
  }
  EXPECT_EQ(k, static_cast<std::int32_t>(scan_.survivors.Size()));
  EXPECT_EQ(blocks, scan_.kept_text_records);
}

// End to end: the real binary packs a built base, in both modes. The
// survivors and the kept text records are worked out here from the headers
// as built, independently of the tool.
struct Model {
  // The first two vectors run in parallel, one element per survivor in header order. The number of
  // true values in kept is the expected length of the new MSGTXT.BBS.
  std::vector<std::size_t> survivors;  // indexes into the built headers
  std::vector<int> num_recs;           // each survivor's, cut to the records that exist
  std::vector<bool> kept;              // per record of the old MSGTXT.BBS
};

Model ModelScan(const std::vector<HdrRecord>& headers, std::size_t text_records) {
  Model m;
  m.kept.assign(text_records, false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const HdrRecord& h = headers[i];
    if (h.IsDeleted() || h.Board == 0 || h.Board > kBoardCount || h.NumRecs < 1) continue;
    const std::size_t first = h.StartRec;
    if (first >= text_records) continue;  // no text left
    const std::size_t end = std::min(first + static_cast<std::size_t>(h.NumRecs.Get()), text_records);
    const auto from = m.kept.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = m.kept.begin() + static_cast<std::ptrdiff_t>(end);
    if (std::any_of(from, to, [](bool b) { return b; })) continue;
    std::fill(from, to, true);
    m.survivors.push_back(i);
    m.num_recs.push_back(static_cast<int>(end - first));
  }
  return m;
}

// One damaged or unusual base. The function fills in the description, and the expected results
// come from ModelScan rather than from the case.
struct EndToEndCase {
  const char* name;
  std::function<void(fx::Description&)> describe;
  bool renumber_line;  // "RENUMBER ON" without -R
};

void PrintTo(const EndToEndCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(Mode m, std::ostream* os) { *os << (m == Mode::kNormal ? "normal" : "in place"); }

class HeaderScanEndToEndTest : public ::testing::TestWithParam<std::tuple<EndToEndCase, Mode>> {};

// base holds the headers and texts as built, in memory, so it still describes the old files after
// the binary has rewritten them on disk.
TEST_P(HeaderScanEndToEndTest, PacksWhatTheScanKeeps) {
  const auto& [c, mode] = GetParam();
  fx::TempDir dir;
  fx::Description d;
  c.describe(d);
  const fx::Layout base = fx::Build(d, dir.path());
  std::vector<std::string> args = {"-P"};
  if (mode == Mode::kInPlace) args.push_back("-W");
  const fx::RunResult run = fx::RunDrovane(base, args);
  ASSERT_TRUE(run.Exited(0)) << run;

  const Model m = ModelScan(base.headers, base.texts.size());
  const std::size_t dropped = base.headers.size() - m.survivors.size();
  EXPECT_NE(run.out.find(kB + "Total Messages = " + std::to_string(base.headers.size()) + "\r\n" + kB +
                         "Total Deleted  = " + std::to_string(dropped) + "\r\n" + kB +
                         "Total to Pack  = " + std::to_string(m.survivors.size()) + "\r\n"),
            std::string::npos)
      << run;
  EXPECT_EQ(run.out.find(kB + "RENUMBER ON\r\n") != std::string::npos, c.renumber_line) << run;
  EXPECT_EQ(run.out.find('%'), std::string::npos) << "progress figures belong on the screen";

  const auto headers = fx::ReadRecords<HdrRecord>(*fx::FindFile(base.msg_dir, names::kMsgHdr));
  const auto texts = fx::ReadRecords<MsgTxtRecord>(*fx::FindFile(base.msg_dir, names::kMsgTxt));
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(std::count(m.kept.begin(), m.kept.end(), true)));
  ASSERT_EQ(headers.size(), m.survivors.size());
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const HdrRecord& old_h = base.headers[m.survivors[k]];
    const HdrRecord& new_h = headers[k];
    SCOPED_TRACE("survivor " + std::to_string(k + 1) + ", old number " + std::to_string(old_h.MsgNum.Get()));
    // No case passes -R, so the numbers change only where the last one is above 25000; they then
    // run from 1 without gaps.
    EXPECT_EQ(new_h.MsgNum, c.renumber_line ? static_cast<int>(k + 1) : old_h.MsgNum.Get());
    EXPECT_EQ(new_h.NumRecs, m.num_recs[k]);
    // The new position: the kept records before the old one.
    const auto before = std::count(m.kept.begin(), m.kept.begin() + old_h.StartRec, true);
    EXPECT_EQ(new_h.StartRec, before);
    // The texts are compared record by record at their old and new places, which catches a header
    // whose position is right but whose text was copied from elsewhere.
    for (int r = 0; r < m.num_recs[k]; ++r) {
      const std::size_t old_r = old_h.StartRec + static_cast<std::size_t>(r);
      ASSERT_LT(new_h.StartRec + static_cast<std::size_t>(r), texts.size());
      EXPECT_TRUE(fx::SameBytes(texts[new_h.StartRec + static_cast<std::size_t>(r)], base.texts[old_r]))
          << "record " << r;
    }
  }
}

fx::Message Live(int num, int records = 1) { return Msg(num, records); }

const std::vector<EndToEndCase> kEndToEndCases = {
    {"CrossLinks",
     [](fx::Description& d) {
       // The texts are laid at 0-1, 2, 3-4, 5 and 6. Message 3 claims 1-2 and message 5 claims 2,
       // so both go. Message 4 claims 3-4, which nobody holds by then, and stays: survivors 1, 2
       // and 4 with records 0 to 4.
       d.messages = {Live(1, 2), Live(2), Live(3, 2), Live(4), Live(5)};
       d.messages[2].start_rec = 1;
       d.messages[3].start_rec = 3;  // in the text laid for message 3, which is dropped
       d.messages[3].num_recs = 2;
       d.messages[4].start_rec = 2;  // message 2's record
     },
     false},
    {"OverlapWithDroppedOnly",
     [](fx::Description& d) {
       d.messages = {Live(1, 3), Live(2, 2), Live(3)};
       d.messages[0].attr = kAttrDeleted;
       d.messages[1].start_rec = 1;
     },
     false},
    {"TextPastTheEnd",
     [](fx::Description& d) {
       // Four records are laid. Message 1 keeps record 0, and message 4 claims 3 to 5 but is cut
       // to record 3, so the packed file has 2 records.
       d.messages = {Live(1), Live(2), Live(3), Live(4)};
       d.messages[1].attr = kAttrDeleted;
       d.messages[2].start_rec = 40;  // nothing of it is left
       d.messages[2].num_recs = 2;
       d.messages[3].num_recs = 3;  // its one record is the last of the file
     },
     false},
    {"BadBoardsAndLengths",
     [](fx::Description& d) {
       // Messages 2 to 6 each break one rule; 1 and 7 are left, one on either side of the run of
       // drops.
       for (int i = 1; i <= 7; ++i) d.messages.push_back(Live(i));
       d.messages[1].board = 0;
       d.messages[2].board = 201;
       d.messages[3].board = 255;
       d.messages[4].num_recs = 0;
       d.messages[5].num_recs = -3;
     },
     false},
    {"Last25000",
     [](fx::Description& d) {
       d.messages = {Live(24998), Live(24999), Live(25000)};
       d.messages[0].attr = kAttrDeleted;
     },
     false},
    {"Last25001",
     [](fx::Description& d) {
       // Packed without -R, the survivors 24999 and 25001 become 1 and 2. The case before, with
       // 25000 last, keeps its numbers.
       d.messages = {Live(24998), Live(24999), Live(25001)};
       d.messages[0].attr = kAttrDeleted;
     },
     true},
    {"HundredHeadersSomeDeleted",
     [](fx::Description& d) {
       // The lengths vary from 1 to 3 records, so a mix-up of header positions and text positions
       // shows. The drops include the first header, the last one and two neighbours.
       for (int i = 1; i <= 100; ++i) d.messages.push_back(Live(i, 1 + i % 3));
       for (const int i : {0, 24, 25, 99}) d.messages[static_cast<std::size_t>(i)].attr = kAttrDeleted;
     },
     false},
    {"TextsInReverseOrder",
     [](fx::Description& d) {
       // Reversed, message 5 lies at 0-1, 4 at 2, 3 at 3-5, 2 at 6 and 1 at 7-8. Without 2 and 4
       // the survivors 1, 3 and 5 move to 5, 2 and 0.
       d.messages = {Live(1, 2), Live(2, 1), Live(3, 3), Live(4, 1), Live(5, 2)};
       d.messages[1].attr = kAttrDeleted;
       d.messages[3].attr = kAttrDeleted;
       d.settings.text_order = fx::TextOrder::kReverse;
     },
     false},
};

// Each case runs in both modes. The mode is part of the test name because GoogleTest requires the
// names within a suite to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderScanEndToEndTest,
                         ::testing::Combine(::testing::ValuesIn(kEndToEndCases),
                                            ::testing::Values(Mode::kNormal, Mode::kInPlace)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Mode::kNormal ? "Normal" : "InPlace");
                         });

TEST(HeaderScanEndToEnd, NothingToDropLeavesEveryByte) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "-W" : "normal");
    fx::TempDir dir;
    fx::Description d;
    // The even numbers leave gaps that -R could close, and 26000 is above the renumbering limit.
    // Even so nothing may be written, because no message is dropped.
    for (int i = 1; i <= 30; ++i) d.messages.push_back(Live(i * 2, 1 + i % 2));
    d.messages.push_back(Live(26000));
    d.users = {{.high_msg_read = 7, .last_read = {{1, 9}}}};
    const fx::Layout base = fx::Build(d, dir.path());
    const auto msg_before = Snapshot(base.msg_dir);
    const auto sys_before = Snapshot(base.sys_dir);
    std::vector<std::string> args = {"-P", "-R", "-DEL"};
    if (in_place) args.push_back("-W");
    const fx::RunResult run = fx::RunDrovane(base, args);
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_NE(run.out.find("\r\n" + kB + "No Messages to Pack\r\n" + kB + "RunTime: "), std::string::npos) << run;
    // The run ends before the totals are printed, so their absence shows that the early way out
    // was taken.
    EXPECT_EQ(run.out.find("Total Messages"), std::string::npos) << run;
    EXPECT_TRUE(fx::SameSnapshot(Snapshot(base.msg_dir), msg_before));
    EXPECT_TRUE(fx::SameSnapshot(Snapshot(base.sys_dir), sys_before));
  }
}

// A crash of the board can leave MSGTXT.BBS shorter than its headers say.
// A pack of such a base keeps each message's records that are left and only
// those, leaves a base that drovane-check passes, and a second pack finds
// nothing to drop.
TEST(HeaderScanEndToEnd, TextFileCutToHalfPacksIntoASoundBase) {
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "-W" : "normal");
    fx::TempDir dir;
    fx::Description d;
    d.boards = {{.number = 1}, {.number = 2}};
    const int lengths[] = {2, 3, 1, 3, 2, 3, 1, 2};  // 17 records
    for (int i = 0; i < 8; ++i) {
      fx::Message m = Live(i + 1, lengths[i]);
      m.board = 1 + i % 2;
      m.subject = "Message " + std::to_string(i + 1);
      d.messages.push_back(m);
    }
    // Message 3 refers to a survivor, message 4 to one that goes. The user's numbers 5, 7 and 8
    // also belong to messages whose text is lost, so the pack starts with references that no
    // longer have a target.
    d.messages[2].reply_to = 1;
    d.messages[3].reply_to = 6;
    d.users = {{.high_msg_read = 7, .last_read = {{1, 5}, {2, 8}}}};
    const fx::Layout base = fx::Build(d, dir.path());
    // 17 / 2 = 8 records. The texts start at 0, 2, 5, 6, 9, 11, 14 and 15, so the cut falls inside
    // message 4.
    const std::size_t left = base.texts.size() / 2;  // records 0 to 7
    fs::resize_file(base.MsgFile(names::kMsgTxt), left * kTxtSize);

    std::vector<std::string> args = {"-P", "-R", "-LOG"};
    if (in_place) args.push_back("-W");
    const fx::RunResult run = fx::RunDrovane(base, args);
    ASSERT_TRUE(run.Exited(0)) << run;

    // Messages 1 to 3 lie wholly in what is left, message 4 (records 6 to
    // 8) keeps two, messages 5 to 8 have nothing left.
    struct Kept {
      std::size_t index;
      int num_recs;
    };
    // The index is the 0-based header position. The lengths add up to 2 + 3 + 1 + 2 = 8, so each
    // record that is left has an owner and the text file keeps its size.
    const std::vector<Kept> kept = {{0, 2}, {1, 3}, {2, 1}, {3, 2}};
    const std::vector<std::string> log = packtest::LogTexts(base);
    for (int num = 5; num <= 8; ++num) {
      EXPECT_TRUE(packtest::Contains(log, kB + "Text missing, message deleted: " + std::to_string(num))) << num;
    }
    EXPECT_TRUE(packtest::Contains(log, kB + "Text cut short, message kept: 4"));
    EXPECT_NE(run.out.find(kB + "Total Deleted  = 4\r\n"), std::string::npos) << run;

    const auto headers = packtest::Records<HdrRecord>(base, names::kMsgHdr);
    const auto texts = packtest::Records<MsgTxtRecord>(base, names::kMsgTxt);
    ASSERT_EQ(headers.size(), kept.size());
    EXPECT_EQ(texts.size(), left);
    std::vector<bool> claimed(texts.size(), false);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const HdrRecord& h = headers[k];
      const HdrRecord& was = base.headers[kept[k].index];
      SCOPED_TRACE("survivor " + std::to_string(k + 1));
      // The subject identifies the message, since -R gives the survivors new numbers.
      EXPECT_EQ(h.Subj.View(), was.Subj.View());
      EXPECT_EQ(h.NumRecs, kept[k].num_recs);
      ASSERT_LE(h.StartRec + h.NumRecs, static_cast<int>(texts.size())) << "text outside MSGTXT.BBS";
      for (int r = 0; r < h.NumRecs; ++r) {
        const std::size_t at = h.StartRec + static_cast<std::size_t>(r);
        EXPECT_FALSE(claimed[at]) << "record " << at << " is another survivor's too";
        claimed[at] = true;
        EXPECT_TRUE(fx::SameBytes(texts[at], base.texts[was.StartRec + static_cast<std::size_t>(r)])) << "record " << r;
      }
    }

    const fx::RunResult check = fx::RunProgram(DROVANE_CHECK_BINARY, {base.msg_path}, fx::OptionsFor(base));
    EXPECT_TRUE(check.Exited(0)) << check;

    // The second run writes to the same log, so the number of lines after the first run marks
    // where its own lines begin.
    const std::size_t logged = log.size();
    const fx::RunResult again = fx::RunDrovane(base, args);
    ASSERT_TRUE(again.Exited(0)) << again;
    EXPECT_NE(again.out.find(kB + "No Messages to Pack\r\n"), std::string::npos) << again;
    const std::vector<std::string> log_again = packtest::LogTexts(base);
    // The first pack stored the shortened length in message 4's header; had it kept the old one,
    // the second run would report the text as cut short again.
    for (std::size_t i = logged; i < log_again.size(); ++i) {
      EXPECT_EQ(log_again[i].find("message deleted"), std::string::npos) << log_again[i];
      EXPECT_EQ(log_again[i].find("cut short"), std::string::npos) << log_again[i];
    }
  }
}

}  // namespace
}  // namespace drovane
