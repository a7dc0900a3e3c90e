// End-to-end tests of the header and index rebuild: the real binary packs
// built bases, and the files, standard output and log are checked.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/pack_expectations.h"
#include "support/screen_figures.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

using namespace packtest;

// The ways a header goes without a purge.
enum class Drop { kDeletedBit, kBoard0, kBoard201, kNoRecords, kNegativeRecords };

fx::Message Dropped(int num, Drop how) {
  fx::Message m{.num = num};
  switch (how) {
    case Drop::kDeletedBit:
      m.attr = kAttrDeleted | 0x04;
      break;
    case Drop::kBoard0:
      m.board = 0;
      break;
    case Drop::kBoard201:
      m.board = 201;
      break;
    case Drop::kNoRecords:
      m.num_recs = 0;
      break;
    case Drop::kNegativeRecords:
      m.num_recs = -1;
      break;
  }
  return m;
}

std::size_t FileSize(const fx::Layout& base, const char* name) {
  return static_cast<std::size_t>(fs::file_size(*fx::FindFile(base.msg_dir, name)));
}

struct BlockCase {
  const char* name;
  int headers;
  std::set<int> dropped;  // 0-based header positions
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class HeaderBlocks : public ::testing::TestWithParam<BlockCase> {};

// The compaction works block by block in place: every count of headers and
// every spread of drops must end with exactly the survivors, cut after the
// last one, the texts and index files in step.
TEST_P(HeaderBlocks, FileHoldsExactlyTheRewrittenSurvivors) {
  const BlockCase& c = GetParam();
  fx::Description d;
  for (int i = 0; i < c.headers; ++i) {
    const int num = 200 + 3 * i;
    fx::Message m = c.dropped.count(i) ? Dropped(num, static_cast<Drop>(i % 5)) : fx::Message{.num = num};
    m.board = c.dropped.count(i) ? m.board : 1 + i % 3;
    m.text_records = 1 + i % 3;
    m.reply_to = i > 0 ? num - 3 : 0;
    if (i % 7 == 0) m.attr = static_cast<std::uint8_t>(m.attr | kAttrReceived);
    d.messages.push_back(m);
  }
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
  ASSERT_TRUE(run.Exited(0)) << run;
  ExpectPackedBase(base, true);
  const std::size_t survivors = static_cast<std::size_t>(c.headers) - c.dropped.size();
  EXPECT_EQ(FileSize(base, names::kMsgHdr), survivors * kHdrSize);
  EXPECT_EQ(FileSize(base, names::kMsgIdx), survivors * kIdxSize);
  EXPECT_EQ(FileSize(base, names::kMsgToIdx), survivors * kToIdxSize);
  EXPECT_EQ(FileSize(base, names::kMsgInfo), kInfoSize);
}

std::set<int> Range(int first, int last) {
  std::set<int> s;
  for (int i = first; i <= last; ++i) s.insert(i);
  return s;
}

INSTANTIATE_TEST_SUITE_P(Counts, HeaderBlocks,
                         ::testing::Values(BlockCase{"Fifty_DropsInLastBlock", 50, {30, 49}},
                                           BlockCase{"Fifty_DropsInFirstBlockOnly", 50, {0, 1, 2}},
                                           BlockCase{"TwentySix_LastAlone", 26, {5}},
                                           BlockCase{"TwentySix_LastDropped", 26, {25}},
                                           BlockCase{"TwentyFive_AllButOne", 25, Range(1, 24)},
                                           BlockCase{"WholeMiddleBlockGoes", 60, Range(25, 49)},
                                           BlockCase{"EveryKindOfDrop", 40, {0, 3, 11, 17, 22, 26, 33, 39}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FieldCase {
  const char* name;
  std::vector<std::string> args;
  bool renumber;
  fx::TextOrder order;
};

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class SurvivorFields : public ::testing::TestWithParam<FieldCase> {};

// Numbers, links, text positions and the carried bytes of every survivor,
// with and without renumbering, in both modes, with texts in header order
// and in the reverse order (the texts must stay with their headers).
TEST_P(SurvivorFields, NumbersLinksAndTextsFollowTheSurvivors) {
  const FieldCase& c = GetParam();
  fx::Description d;
  d.settings.text_order = c.order;
  d.settings.free_text_at_end = 2;
  // Out of order numbers: without renumbering LowMsg and HighMsg are the
  // smallest and largest survivors wherever they lie.
  const std::vector<int> nums = {40, 12, 30, 31, 7, 33, 50, 35, 36, 20};
  for (std::size_t i = 0; i < nums.size(); ++i) {
    fx::Message m{.num = nums[i], .board = static_cast<int>(1 + i % 4), .text_records = static_cast<int>(1 + i % 4)};
    m.free_before = i == 3 ? 2 : 0;
    d.messages.push_back(m);
  }
  d.messages[1].attr = kAttrDeleted;  // 12 goes
  d.messages[5].board = 0;            // 33 goes
  d.messages[8].attr = kAttrReceived;
  d.messages[8].to = std::string(35, 'T');
  d.messages[0].reply_to = 12;  // dropped: 0
  d.messages[0].see_also = 30;  // survivor
  d.messages[2].reply_to = 40;  // survivor
  d.messages[2].see_also = 33;  // dropped: 0
  d.messages[3].reply_to = 99;  // never existed: 0
  d.messages[4].see_also = -7;  // never existed: 0
  d.messages[9].reply_to = 20;  // itself
  d.messages[9].see_also = 36;
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  const fx::RunResult run = fx::RunDrovane(base, c.args);
  ASSERT_TRUE(run.Exited(0)) << run;
  ExpectPackedBase(base, c.renumber);
  const auto headers = Records<HdrRecord>(base, names::kMsgHdr);
  ASSERT_EQ(headers.size(), 8u);
  // Spot checks that do not lean on the shared expectation.
  EXPECT_EQ(headers[0].ReplyTo, 0);
  EXPECT_EQ(headers[0].SeeAlsoNum, c.renumber ? 2 : 30);
  EXPECT_EQ(headers[1].SeeAlsoNum, 0);
  const auto info = Records<InfoRecord>(base, names::kMsgInfo);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].LowMsg, c.renumber ? 1 : 7);
  EXPECT_EQ(info[0].HighMsg, c.renumber ? 8 : 50);
  EXPECT_EQ(info[0].TotalActive, 8);
  const auto to_idx = Records<MsgToIdxRecord>(base, names::kMsgToIdx);
  ASSERT_EQ(to_idx.size(), 8u);
  EXPECT_EQ(fx::Text(to_idx[6]), "* Received *");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SurvivorFields,
    ::testing::Values(FieldCase{"Renumber", {"-P", "-R"}, true, fx::TextOrder::kHeaderOrder},
                      FieldCase{"KeepNumbers", {"-P"}, false, fx::TextOrder::kHeaderOrder},
                      FieldCase{"RenumberReverseTexts", {"-P", "-R"}, true, fx::TextOrder::kReverse},
                      FieldCase{"KeepNumbersReverseTexts", {"-P"}, false, fx::TextOrder::kReverse},
                      FieldCase{"InPlaceRenumber", {"-P", "-R", "-W"}, true, fx::TextOrder::kHeaderOrder},
                      FieldCase{"InPlaceReverseTexts", {"-P", "-W"}, false, fx::TextOrder::kReverse}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubjectCase {
  std::string subject;
  std::string cleaned;
};

// -C takes out the first "Re: ", then the first "RE: ", then the first
// "(r)", exactly as written and nothing else; without -C the subject is
// left byte for byte.
TEST(HeaderRebuild, CleaningTakesOutEachReplyMarkOnce) {
  const std::vector<SubjectCase> cases = {
      {"Re: RE: (r)word", "word"},
      {"Re: Re: Hello", "Re: Hello"},
      {"RE: RE: Hello", "RE: Hello"},
      {"re: rE: Re:x RE:y (R) ( r)", "re: rE: Re:x RE:y (R) ( r)"},
      {"Hello (r)", "Hello "},
      {"Hi Re: there RE: x (r)(r)", "Hi there x (r)"},
      {"(r)RE: Re: ", ""},
      {"RRe: E: x", "x"},
      {"", ""},
      {std::string(68, 'x') + "Re: ", std::string(68, 'x')},
  };
  fx::Description d;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    d.messages.push_back({.num = static_cast<int>(i + 1), .subject = cases[i].subject});
  }
  d.messages.push_back({.num = 99, .attr = kAttrDeleted});
  for (const bool clean : {true, false}) {
    SCOPED_TRACE(clean ? "-C" : "no -C");
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run =
        fx::RunDrovane(base, clean ? std::vector<std::string>{"-P", "-C"} : std::vector<std::string>{"-P"});
    ASSERT_TRUE(run.Exited(0)) << run;
    const auto headers = Records<HdrRecord>(base, names::kMsgHdr);
    ASSERT_EQ(headers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (clean) {
        EXPECT_EQ(fx::Text(headers[i].Subj), cases[i].cleaned) << "subject " << cases[i].subject;
      } else {
        EXPECT_TRUE(fx::SameBytes(headers[i], base.headers[i])) << "subject " << cases[i].subject;
      }
    }
  }
}

// The board report of -LOG: its heading and rules, one line per board with
// drops in ascending board order with the columns of the format, the invalid
// board lines with their 1-based positions, and the closing line end on
// standard output with and without the log.
TEST(HeaderRebuild, BoardReportColumnsAndInvalidBoards) {
  const std::string name12 = "Twelve Chars";
  const std::string name40 = std::string(38, 'N') + "40";
  fx::Description d;
  d.settings.msgcfg_records = 100;
  d.boards = {{.number = 3, .name = name12}, {.number = 7, .name = name40}};
  int num = 1;
  for (int i = 0; i < 352; ++i) {
    d.messages.push_back({.num = num++, .board = 3, .attr = static_cast<std::uint8_t>(i % 29 == 28 ? 1 : 0)});
  }
  d.messages.push_back({.num = num++, .board = 150, .attr = kAttrDeleted});  // no MSGCFG.DAT record
  d.messages.push_back({.num = num++, .board = 7, .attr = kAttrDeleted});
  d.messages.push_back({.num = num++, .board = 0});  // position 355
  d.messages.push_back({.num = num++, .board = 7});
  d.messages.push_back({.num = num++, .board = 255});  // position 357
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-LOG"});
  ASSERT_TRUE(run.Exited(0)) << run;

  const std::string b = kBulletText;
  const std::string rule = b + std::string(55, '-');
  const std::vector<std::string> report = {
      "Invalid board 0",
      "        record 355",
      "Invalid board 255",
      "        record 357",
      b + "Board Name                           Deleted     Now",
      rule,
      b + name12 + std::string(28, ' ') + "12" + std::string(8, ' ') + "340",
      b + name40 + "1" + std::string(9, ' ') + "1",
      b + std::string(40, ' ') + "1" + std::string(9, ' ') + "0",
      rule,
      b + "Messages deleted in invalid areas = 2",
  };
  const std::vector<std::string> log = LogTexts(base);
  auto at = std::search(log.begin(), log.end(), report.begin(), report.end());
  EXPECT_NE(at, log.end()) << "report not found in the log";
  EXPECT_EQ(report[6].size(), 55u);
  EXPECT_EQ(report[6].find("12"), 42u);
  EXPECT_EQ(report[6].find("340"), 52u);
  const std::string heading = b + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS      \r\n\r\n";
  EXPECT_NE(run.out.find(heading), std::string::npos) << run;

  fx::TempDir quiet_dir;
  const fx::Layout quiet = fx::Build(d, quiet_dir.path());
  const fx::RunResult without_log = fx::RunDrovane(quiet, {"-P"});
  ASSERT_TRUE(without_log.Exited(0)) << without_log;
  EXPECT_NE(without_log.out.find(heading), std::string::npos) << without_log;
  EXPECT_FALSE(fs::exists(quiet.WorkFile(names::kLog)));
}

// With no survivor at all the summary says so: LowMsg 1 and HighMsg 0 when
// renumbering, all zero otherwise; the files are empty but for MSGINFO.
TEST(HeaderRebuild, NoSurvivors) {
  for (const bool renumber : {true, false}) {
    SCOPED_TRACE(renumber ? "-R" : "no -R");
    fx::Description d;
    for (int i = 0; i < 30; ++i) d.messages.push_back(Dropped(100 + i, static_cast<Drop>(i % 5)));
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run =
        fx::RunDrovane(base, renumber ? std::vector<std::string>{"-P", "-R"} : std::vector<std::string>{"-P"});
    ASSERT_TRUE(run.Exited(0)) << run;
    const auto info = Records<InfoRecord>(base, names::kMsgInfo);
    ASSERT_EQ(info.size(), 1u);
    InfoRecord want{};
    want.LowMsg = static_cast<std::int16_t>(renumber ? 1 : 0);
    EXPECT_TRUE(fx::SameBytes(info[0], want)) << "LowMsg " << info[0].LowMsg << " HighMsg " << info[0].HighMsg;
    EXPECT_EQ(FileSize(base, names::kMsgHdr), 0u);
    EXPECT_EQ(FileSize(base, names::kMsgTxt), 0u);
    EXPECT_EQ(FileSize(base, names::kMsgIdx), 0u);
    EXPECT_EQ(FileSize(base, names::kMsgToIdx), 0u);
  }
}

// The figures the header rebuild draws on the screen, in order: the screen
// is a terminal, so the run goes through `script`, which gives it one. The
// test build's clock moves a second from one reading to the next, so that
// no figure comes too soon to be drawn.
std::vector<std::string> ProgressFigures(const fx::Layout& base) {
  const std::string command = std::string(DROVANE_FAULTY_BINARY) + " -P -R";
  const fx::RunResult run = fx::RunProgram("/usr/bin/script", {"-qc", command, "/dev/null"},
                                           fx::OptionsFor(base, {{"DROVANE_FAULT_CLOCK_STEP", "1"}}));
  EXPECT_TRUE(run.Exited(0)) << run;
  std::vector<std::string> figures;
  const std::string heading = "MSGINFO.BBS";
  const std::size_t at = run.out.find(heading);
  if (at == std::string::npos) return figures;
  // The figures right after the phase's heading, each over the one before.
  for (const fx::ScreenFigure& figure : fx::FiguresOn(run.out.substr(at + heading.size()))) {
    if (figures.empty() ? figure.at != 0 : !figure.after_figure) break;
    figures.push_back(figure.text);
  }
  return figures;
}

// The progress figure counts the records read: a count that is a multiple
// of 25 with drops ends with a step that reads nothing, whose figure equals
// the last one and so is not drawn again.
TEST(HeaderRebuild, ProgressFigures) {
#ifdef _WIN32
  GTEST_SKIP() << "the screen is a pseudo-terminal given by script(1): POSIX only";
#endif
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the run a terminal";
  for (const int headers : {50, 26}) {
    fx::Description d;
    for (int i = 0; i < headers; ++i) {
      d.messages.push_back({.num = 1 + i, .attr = static_cast<std::uint8_t>(i % 10 == 3 ? kAttrDeleted : 0)});
    }
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const std::vector<std::string> want =
        headers == 50 ? std::vector<std::string>{"  50%", "  100%"} : std::vector<std::string>{"  96%", "  100%"};
    EXPECT_EQ(ProgressFigures(base), want) << headers << " headers";
  }
}

// Positions are not 16-bit: a header file far beyond 32767 records packs
// when the survivors fit, and an invalid board deep in it is logged at its
// true position.
TEST(HeaderRebuild, HeaderFileBeyond32767Records) {
  fx::Description d;
  constexpr int kHeaders = 40000;
  d.messages.reserve(kHeaders);
  for (int i = 0; i < kHeaders; ++i) {
    const bool keep = i % 400 == 0;
    d.messages.push_back({.num = 1 + i % 30000, .attr = static_cast<std::uint8_t>(keep ? 0 : kAttrDeleted)});
  }
  d.messages[39000].attr = 0;
  d.messages[39000].board = 0;
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R", "-LOG"});
  ASSERT_TRUE(run.Exited(0)) << run;
  ExpectPackedBase(base, true);
  EXPECT_EQ(Records<HdrRecord>(base, names::kMsgHdr).size(), 100u);
  EXPECT_TRUE(Contains(LogTexts(base), "        record 39001"));
}

}  // namespace
}  // namespace drovane
