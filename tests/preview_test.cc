// drovane-check preview: every header a pack would drop, one line each with
// its record, number, board and reason, in text and in JSON. Each reason
// and the two rule orders on small boards, each checked against the pack
// itself; on seeded random boards, the pack run right after the preview
// with the same switches drops exactly the headers the preview named; the
// mode is the pack's own space test; the base is never written nor locked.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "rebuild/space_estimate.h"
#include "support/directory_snapshot.h"
#include "support/json.h"
#include "support/other_holder.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

// The FE byte is compared raw, so the pack's captured output is expected in its single-byte form
// and not as UTF-8. The hex escape ends at the space, which is no hex digit.
constexpr char kNothingToPack[] = "\xFE No Messages to Pack";

// Runs the check program on a built board and captures its exit code and both streams. With
// `faulty` set it starts the other binary, which the mode tests need because they dictate the free
// space through DROVANE_FAULT_FREE_SPACE in `env`.
fx::RunResult RunPreview(const fx::Layout& layout, const std::vector<std::string>& switches, bool json,
                         const std::map<std::string, std::string>& env = {}, bool faulty = false) {
  std::vector<std::string> args = {"preview"};
  args.insert(args.end(), switches.begin(), switches.end());
  if (json) args.emplace_back("--json");
  return fx::RunProgram(faulty ? DROVANE_CHECK_FAULTY_BINARY : DROVANE_CHECK_BINARY, args, fx::OptionsFor(layout, env));
}

// One dropped header as the preview names it.
struct Named {
  // Zero-based position in the header file, used directly as an index into the layout's `headers`.
  // It identifies a header where the message number may not, since numbers can repeat.
  long record;
  long number;
  long board;
  std::string reason;
  bool operator==(const Named&) const = default;
};

// Lets googletest print a readable record when two lists of dropped headers differ.
std::ostream& operator<<(std::ostream& os, const Named& n) {
  return os << "{record " << n.record << ", number " << n.number << ", board " << n.board << ", " << n.reason << "}";
}

// The common shape both output forms are parsed into, so that JSON and text can be compared field
// by field. `dropped_count` is the total the program reports and is kept apart from the size of
// `dropped`, so a disagreement between the two stays visible to the tests.
struct Preview {
  std::string mode;
  long messages = 0;
  long dropped_count = 0;
  long kept = 0;
  std::vector<Named> dropped;
};

Preview FromJson(const std::string& out) {
  const fx::Json doc = fx::ParseJson(out);
  Preview p;
  p.mode = doc["mode"].Str();
  p.messages = static_cast<long>(doc["totals"]["headers"].Int());
  p.dropped_count = static_cast<long>(doc["totals"]["dropped"].Int());
  p.kept = static_cast<long>(doc["totals"]["kept"].Int());
  for (const fx::Json& d : doc["messages"].Items()) {
    p.dropped.push_back({static_cast<long>(d["record"].Int()), static_cast<long>(d["number"].Int()),
                         static_cast<long>(d["board"].Int()), d["reason"].Str()});
  }
  return p;
}

// The text form: the heading when something is dropped, a line per
// dropped header, then "M messages, D dropped, K kept; mode: MODE".
Preview FromText(const std::string& out) {
  Preview p;
  std::istringstream lines(out);
  std::string line;
  bool totals = false;
  while (std::getline(lines, line)) {
    if (line == "  RECORD  NUMBER  BOARD  REASON") continue;
    std::istringstream in(line);
    Named n;
    // A dropped line must hold three numbers and one word with nothing behind it: reading the word
    // reaches the end of the stream only then. A line of "3 4 1 deleted" is taken, while "4
    // messages, 1 dropped" fails at its second number and falls through to the totals. Once the
    // totals are seen, no later line counts as a dropped header.
    if (!totals && in >> n.record >> n.number >> n.board >> n.reason && in.eof()) {
      p.dropped.push_back(n);
      continue;
    }
    const auto mode = line.find("; mode: ");
    EXPECT_NE(mode, std::string::npos) << "not a line of the preview: " << line;
    // Without this the failed expectation above would be followed by a substr at a position
    // computed from npos.
    if (mode == std::string::npos) continue;
    char tail = 0;
    // The fourth conversion is there to prove the word "kept" was matched: sscanf would return 3
    // after the last number whatever text followed it. `tail` must then be the semicolon that
    // starts "; mode: ".
    EXPECT_EQ(std::sscanf(line.c_str(), "%ld messages, %ld dropped, %ld kept%c", &p.messages, &p.dropped_count, &p.kept,
                          &tail),
              4)
        << line;
    EXPECT_EQ(tail, ';') << line;
    // 8 is the length of "; mode: ", so the rest of the line is the mode, "normal" or "in place".
    p.mode = line.substr(mode + 8);
    totals = true;
  }
  EXPECT_TRUE(totals) << out;
  return p;
}

// Every entry of the board's directories: name, bytes and time.
fx::DirectorySnapshot Snapshot(const fx::Layout& board) {
  // Times are included so that a file rewritten with the same bytes still shows as a change.
  return fx::SnapshotOf(board.root, {.subdirectories = true, .times = true});
}

// The number that follows `label` on the pack's standard output, or -1.
long PackFigure(const std::string& out, const std::string& label) {
  const auto at = out.find(label);
  if (at == std::string::npos) return -1;
  // stol skips the blanks after the label and stops at the first character that is no digit. The
  // -1 for a missing label can equal no count, so a vanished line fails the caller's comparison.
  return std::stol(out.substr(at + label.size()));
}

// Packs the board with the preview's switches and checks that the pack's
// totals are the preview's.
void ExpectPackAgrees(const fx::Layout& board, const std::vector<std::string>& switches, const Preview& preview) {
  // This really packs the board, so a caller must take its previews and compare its snapshots
  // first. The fatal assertion below leaves only this helper; a caller that goes on to read the
  // packed files has to check HasFatalFailure itself.
  std::vector<std::string> args = {"-P"};
  args.insert(args.end(), switches.begin(), switches.end());
  const fx::RunResult pack = fx::RunDrovane(board, args);
  ASSERT_TRUE(pack.Exited(0)) << pack;
  // With nothing to drop the pack is expected to say so, and the totals are not looked for.
  if (preview.dropped.empty()) {
    EXPECT_NE(pack.out.find(kNothingToPack), std::string::npos) << pack;
    return;
  }
  EXPECT_EQ(PackFigure(pack.out, "Total Messages = "), preview.messages) << pack;
  EXPECT_EQ(PackFigure(pack.out, "Total Deleted  = "), preview.dropped_count) << pack;
  EXPECT_EQ(PackFigure(pack.out, "Total to Pack  = "), preview.kept) << pack;
}

// ---------------------------------------------------------------------------
// Each reason, and the two rule orders where they differ.

struct ReasonCase {
  // Also becomes the suffix of the generated test's name, so it must be unique in the table and
  // made of letters, digits and underscores.
  const char* name;
  std::vector<std::string> switches;
  // Edits the small board before it is built; nullptr leaves it as it is.
  std::function<void(fx::Description&)> describe;
  std::vector<std::pair<long, std::string>> expected;  // record and reason
  const char* mode = "normal";
};

// googletest finds this by argument lookup and shows the case's name in place of a dump of the
// struct's bytes.
void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// Three boards without rules and four plain messages.
fx::Description SmallBoard() {
  // The base every reason case starts from. Boards and messages are addressed by position in these
  // lists, so index 0 is board number 1 and message number 1, and record 3 lies on board 1 again.
  // No message here gives a reason to be dropped, which the two NothingToDrop cases confirm.
  fx::Description d;
  d.boards = {{.number = 1}, {.number = 2}, {.number = 3}};
  d.messages = {{.num = 1, .board = 1}, {.num = 2, .board = 2}, {.num = 3, .board = 3}, {.num = 4, .board = 1}};
  d.users = {{.high_msg_read = 2, .last_read = {{1, 1}}}};
  return d;
}

class PreviewReason : public ::testing::TestWithParam<ReasonCase> {};

// Previews one edited board in both forms, checks them against the table and each other, and lets
// the pack confirm the totals. The order matters: the pack rewrites the base, so it runs last,
// after the snapshot has shown that the previews left the board alone.
TEST_P(PreviewReason, NamesEachDroppedHeaderAsThePackDropsIt) {
  const ReasonCase& c = GetParam();
  fx::TempDir dir;
  fx::Description d = SmallBoard();
  // Calling an empty std::function throws, so the cases given nullptr must be skipped here.
  if (c.describe) c.describe(d);
  const fx::Layout board = fx::Build(d, dir.path());
  const auto before = Snapshot(board);

  const fx::RunResult json = RunPreview(board, c.switches, true);
  const fx::RunResult text = RunPreview(board, c.switches, false);
  ASSERT_TRUE(json.Exited(0)) << json;
  ASSERT_TRUE(text.Exited(0)) << text;
  EXPECT_TRUE(json.err.empty() && text.err.empty()) << json << text;
  const Preview p = FromJson(json.out);

  std::vector<Named> expected;
  for (const auto& [record, reason] : c.expected) {
    // Number and board are taken from the header as built, so the table states only record and
    // reason. A header with board 201 is therefore expected to be named with 201 and not with some
    // corrected value.
    const HdrRecord& h = board.headers[static_cast<std::size_t>(record)];
    expected.push_back({record, h.MsgNum.Get(), h.Board, reason});
  }
  EXPECT_EQ(p.dropped, expected) << json.out;
  EXPECT_EQ(p.mode, c.mode);
  EXPECT_EQ(p.messages, static_cast<long>(board.headers.size()));
  EXPECT_EQ(p.dropped_count, static_cast<long>(expected.size()));
  EXPECT_EQ(p.kept, p.messages - p.dropped_count);

  // The text says the same.
  const Preview t = FromText(text.out);
  EXPECT_EQ(t.dropped, p.dropped) << text.out;
  EXPECT_EQ(t.mode, p.mode);
  EXPECT_EQ(t.messages, p.messages);
  EXPECT_EQ(t.dropped_count, p.dropped_count);
  EXPECT_EQ(t.kept, p.kept);
  if (expected.empty()) {
    EXPECT_EQ(text.out.find("RECORD"), std::string::npos) << "no heading without lines";
  }

  EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before)) << "the preview changed the board";
  ExpectPackAgrees(board, c.switches, p);
}

// Sets one message's description.
std::function<void(fx::Description&)> Message(std::size_t index, std::function<void(fx::Message&)> edit) {
  // `index` is the zero-based position in the description, the same figure the expected records
  // use. The edit is moved into the returned function, which outlives this call because the table
  // keeps it.
  return [index, edit = std::move(edit)](fx::Description& d) { edit(d.messages[index]); };
}

// Runs `a` and then `b` on the same description. It takes two edits only, so cases with three nest
// one call in another.
std::function<void(fx::Description&)> Both(std::function<void(fx::Description&)> a,
                                           std::function<void(fx::Description&)> b) {
  return [a = std::move(a), b = std::move(b)](fx::Description& d) {
    a(d);
    b(d);
  };
}

// Picks the board by its position in the list, not by its number: BoardRules(0, ...) edits board
// 1.
std::function<void(fx::Description&)> BoardRules(std::size_t index, std::function<void(fx::Board&)> edit) {
  return [index, edit = std::move(edit)](fx::Description& d) { edit(d.boards[index]); };
}

// Board 1 keeps one message; its first header has no text. The normal scan
// lets the count rule see that header first, the in-place scan drops it
// for its length before the rule.
fx::Description CountMeetsHeaderWithoutText(fx::Description& d) {
  // Board 1 has two messages and may keep one. In the normal scan record 0 uses up the one surplus
  // place as "count" and record 1 stays. In place, record 0 goes as "no-text" without lowering the
  // count, so record 1 still meets two against one and goes as "count", which leaves board 1
  // empty.
  d.boards[0].keep_cnt = 1;
  d.messages = {{.num = 1, .board = 1, .num_recs = 0}, {.num = 2, .board = 1}, {.num = 3, .board = 2}};
  return d;
}

// Records are zero-based. Each message of the small board has one text record, 0 to 3, unless a
// case changes it: start 4 therefore lies just past the end, and start 1 on record 3 collides with
// the text of record 1. The age and count rules act only when -DEL is given, and switches are
// accepted in either case.
const ReasonCase kReasonCases[] = {
    {"NothingToDrop", {}, nullptr, {}},
    {"NothingToDropInPlace", {"-W"}, nullptr, {}, "in place"},
    {"Deleted", {}, Message(1, [](fx::Message& m) { m.attr = kAttrDeleted; }), {{1, "deleted"}}},
    {"DeletedWithPurge",
     {"-R", "-DEL", "-C"},
     Message(3, [](fx::Message& m) { m.attr = kAttrDeleted; }),
     {{3, "deleted"}}},
    {"BoardZeroAndAbove200",
     {},
     Both(Message(0, [](fx::Message& m) { m.board = 0; }), Message(2, [](fx::Message& m) { m.board = 201; })),
     {{0, "bad-board"}, {2, "bad-board"}}},
    {"BadBoardsWithPurge",
     {"-DEL"},
     Both(Message(0, [](fx::Message& m) { m.board = 0; }), Message(2, [](fx::Message& m) { m.board = 255; })),
     {{0, "bad-board"}, {2, "bad-board"}}},
    {"BadBoardsInPlace",
     {"-W", "-DEL"},
     Both(Message(0, [](fx::Message& m) { m.board = 0; }), Message(2, [](fx::Message& m) { m.board = 201; })),
     {{0, "bad-board"}, {2, "bad-board"}},
     "in place"},
    {"NumRecsZeroAndNegative",
     {"-r"},
     Both(Message(1, [](fx::Message& m) { m.num_recs = 0; }), Message(3, [](fx::Message& m) { m.num_recs = -2; })),
     {{1, "no-text"}, {3, "no-text"}}},
    {"TextPastTheEnd", {}, Message(2, [](fx::Message& m) { m.start_rec = 4; }), {{2, "text-missing"}}},
    {"TextFarPastTheEndInPlace",
     {"-W"},
     Message(0, [](fx::Message& m) { m.start_rec = 900; }),
     {{0, "text-missing"}},
     "in place"},
    {"CrossLinked", {}, Message(3, [](fx::Message& m) { m.start_rec = 1; }), {{3, "cross-linked"}}},
    {"CrossLinkedInPlace",
     {"-W", "-R"},
     Message(2, [](fx::Message& m) { m.start_rec = 0; }),
     {{2, "cross-linked"}},
     "in place"},
    {"KillOld",
     {"-DEL"},
     Both(BoardRules(0, [](fx::Board& b) { b.kill_old = 30; }),
          Both(Message(0, [](fx::Message& m) { m.age = 45; }), Message(3, [](fx::Message& m) { m.age = 10; }))),
     {{0, "age"}}},
    {"KillOldWithoutPurgeDropsNothing",
     {},
     Both(BoardRules(0, [](fx::Board& b) { b.kill_old = 30; }), Message(0, [](fx::Message& m) { m.age = 45; })),
     {}},
    {"KillRcvd",
     {"-del"},
     Both(BoardRules(1, [](fx::Board& b) { b.kill_rcvd = 10; }),
          Both(Message(1,
                       [](fx::Message& m) {
                         // Age 20 exceeds the limit of 10, but the rule also needs the received
                         // mark: the next case has the same age without the mark and drops
                         // nothing. Record 0, equally old, is on board 1, which has no such rule.
                         m.age = 20;
                         m.attr = kAttrReceived;
                       }),
               Message(0, [](fx::Message& m) { m.age = 20; }))),
     {{1, "received-age"}}},
    {"KillRcvdUnreceivedKept",
     {"-DEL"},
     Both(BoardRules(1, [](fx::Board& b) { b.kill_rcvd = 10; }), Message(1, [](fx::Message& m) { m.age = 20; })),
     {}},
    {"BothAgeRulesSayAge",
     {"-DEL", "-W"},
     Both(BoardRules(2,
                     [](fx::Board& b) {
                       // Age 40 is past both limits, 30 and 5, and the message is received. The
                       // header must be named once, with the reason "age".
                       b.kill_old = 30;
                       b.kill_rcvd = 5;
                     }),
          Message(2,
                  [](fx::Message& m) {
                    m.age = 40;
                    m.attr = kAttrReceived;
                  })),
     {{2, "age"}},
     "in place"},
    {"KeepCnt",
     {"-DEL"},
     [](fx::Description& d) {
       // Board 1 has four messages and keeps two, so its first two in file order, records 0 and 1,
       // go. Record 2 belongs to board 2 and does not count.
       d.boards[0].keep_cnt = 2;
       d.messages = {{.num = 1, .board = 1}, {.num = 2, .board = 1}, {.num = 3, .board = 2},
                     {.num = 4, .board = 1}, {.num = 5, .board = 1}};
     },
     {{0, "count"}, {1, "count"}}},
    {"KeepCntAfterAgeLowersTheCount",
     {"-DEL"},
     [](fx::Description& d) {
       // Board 1 starts with four messages. Record 0, with age 50 against 30, goes by the age rule
       // and brings the count to three; with two to keep, only record 1 is left for the count
       // rule.
       d.boards[0].keep_cnt = 2;
       d.boards[0].kill_old = 30;
       d.messages = {{.num = 1, .board = 1, .age = 50}, {.num = 2, .board = 1}, {.num = 3, .board = 1},
                     {.num = 4, .board = 1}};
     },
     {{0, "age"}, {1, "count"}}},
    {"CountSeesHeaderWithoutTextFirst",
     {"-DEL"},
     [](fx::Description& d) { CountMeetsHeaderWithoutText(d); },
     {{0, "count"}}},
    {"HeaderWithoutTextDroppedBeforeCountInPlace",
     {"-DEL", "-W"},
     [](fx::Description& d) { CountMeetsHeaderWithoutText(d); },
     {{0, "no-text"}, {1, "count"}},
     "in place"},
    {"AgeSeesBoardZeroFirst",
     {"-DEL"},
     [](fx::Description& d) {
       // Record 0 is moved to board 0, which has no rules to look up and must be named for its
       // board. Record 3 remains on board 1 and goes by age, 60 against 30.
       d.boards[0].kill_old = 30;
       d.messages[0].board = 0;
       d.messages[3].age = 60;
     },
     {{0, "bad-board"}, {3, "age"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewReason, ::testing::ValuesIn(kReasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The property: the pack drops exactly what the preview named.

struct Variant {
  const char* name;
  std::vector<std::string> switches;
  // The variant runs the seeds from here up to kSeedsPerVariant - 1 further on.
  std::uint64_t first_seed;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"Plain", {}, 1000},
    {"Purge", {"-DEL"}, 1100},
    {"RenumberPurgeClean", {"-R", "-DEL", "-C"}, 1200},
    {"Renumber", {"-r"}, 1300},
    {"InPlace", {"-W"}, 1400},
    {"InPlacePurge", {"-W", "-DEL"}, 1500},
    {"InPlaceRenumberPurgeClean", {"-w", "-r", "-Del", "-c"}, 1600},
};

// The first seeds lie 100 apart, so up to 100 seeds can run per variant before two variants share
// a board.
constexpr std::uint64_t kSeedsPerVariant = 8;

// Derives the shape of a board from its seed alone, so a failing seed can be run again on the same
// board. Seed 1000 gives 101 messages (37000 % 180 = 100, plus 1), 5 boards, 1 user, numbers past
// the renumbering threshold, 3 and 2 percent cross-linked and bad headers, and 10 percent deleted.
// Seeds divisible by 7, such as 1001, ask for no deleted headers, and those divisible by 9 for no
// users.
fx::RandomOptions OptionsFor(std::uint64_t seed) {
  fx::RandomOptions o;
  o.messages = 1 + static_cast<int>((seed * 37) % 180);
  o.boards = 1 + static_cast<int>(seed % 6);
  o.users = static_cast<int>(seed % 9);
  o.past_renumber_threshold = seed % 5 == 0;
  o.cross_linked_pct = 3 + static_cast<int>(seed % 5);
  o.bad_header_pct = 2 + static_cast<int>(seed % 4);
  o.deleted_pct = seed % 7 == 0 ? 0 : 10;
  return o;
}

// Compares without regard to the case of the switches; `upper` itself must already be in capitals.
// Each switch is taken by value, so the variant's own list is not altered.
bool HasSwitch(const std::vector<std::string>& switches, const std::string& upper) {
  return std::any_of(switches.begin(), switches.end(), [&](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s == upper;
  });
}

class PreviewProperty : public ::testing::TestWithParam<Variant> {};

// Checks the preview's list against the headers as built, then packs and compares who is left.
// Writers serve as identity because a pack may renumber messages and moves the remaining headers
// to new records.
TEST_P(PreviewProperty, ThePackDropsExactlyTheNamedHeaders) {
  const Variant& v = GetParam();
  for (std::uint64_t seed = v.first_seed; seed < v.first_seed + kSeedsPerVariant; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    fx::Description d = fx::RandomBoard(seed, OptionsFor(seed));
    // Every header has a writer of its own, which the pack carries: after
    // the pack each header is known by it.
    for (std::size_t i = 0; i < d.messages.size(); ++i) d.messages[i].from = "Writer " + std::to_string(i);
    fx::TempDir dir;
    const fx::Layout board = fx::Build(d, dir.path());
    const auto before = Snapshot(board);

    const fx::RunResult run = RunPreview(board, v.switches, true);
    ASSERT_TRUE(run.Exited(0)) << run;
    const Preview p = FromJson(run.out);
    EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before)) << "the preview changed the board";
    // "normal" is expected whenever -W is absent, which supposes that the drive of the temporary
    // directory has room for a normal pack.
    EXPECT_EQ(p.mode, HasSwitch(v.switches, "-W") ? "in place" : "normal");
    EXPECT_EQ(p.messages, static_cast<long>(board.headers.size()));
    EXPECT_EQ(p.dropped_count, static_cast<long>(p.dropped.size()));
    EXPECT_EQ(p.kept, p.messages - p.dropped_count);

    // The named headers, in header order, each as the file holds it; a
    // header marked deleted is named for that and no other is.
    std::vector<bool> named(board.headers.size(), false);
    long last = -1;
    for (const Named& n : p.dropped) {
      // Strictly greater rules out both a wrong order and a header named twice; `last` starts at
      // -1 so that record 0 can come first.
      ASSERT_GT(n.record, last) << n;
      // Has to stand before the lookup in `headers`, which does not check its index.
      ASSERT_LT(n.record, p.messages) << n;
      last = n.record;
      const HdrRecord& h = board.headers[static_cast<std::size_t>(n.record)];
      EXPECT_EQ(n.number, h.MsgNum.Get()) << n;
      EXPECT_EQ(n.board, h.Board) << n;
      // Comparing the two truth values tests both directions: "deleted" on an unmarked header
      // fails, and so does a marked header named for another reason.
      EXPECT_EQ(n.reason == "deleted", h.IsDeleted()) << n;
      named[static_cast<std::size_t>(n.record)] = true;
    }
    // The loop above sees only headers that were named; this one finds a deleted header the
    // preview left out.
    for (std::size_t i = 0; i < board.headers.size(); ++i) {
      if (board.headers[i].IsDeleted()) {
        EXPECT_TRUE(named[i]) << "deleted header " << i << " not named";
      }
    }

    // The same day, the same switches: the pack drops those and keeps the
    // rest in their order.
    ExpectPackAgrees(board, v.switches, p);
    // A fatal failure inside the helper returns only from the helper. Without this the comparison
    // would go on with a base that was never packed properly.
    if (HasFatalFailure()) return;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < board.headers.size(); ++i) {
      if (!named[i]) expected.emplace_back(board.headers[i].WhoFrom.View());
    }
    std::vector<std::string> packed;
    for (const HdrRecord& h : fx::ReadRecords<HdrRecord>(board.MsgFile(names::kMsgHdr))) {
      packed.emplace_back(h.WhoFrom.View());
    }
    // Comparing whole lists checks the order as well as the set: a header lost, kept wrongly or
    // moved makes them differ.
    EXPECT_EQ(packed, expected);
    // Stops at the first failing seed, whose number the trace carries.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, PreviewProperty, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The mode: the pack's space test.

// The sizes the pack's estimate goes by, read from the board's files.
PackFootprint FootprintOf(const fx::Layout& board, bool renumbers) {
  // A file that does not exist counts as zero bytes, since not every board has all of them.
  const auto size = [&](const char* name) {
    const fs::path path = board.MsgFile(name);
    return fs::exists(path) ? static_cast<std::int64_t>(fs::file_size(path)) : std::int64_t{0};
  };
  PackFootprint base;
  // Integer division counts whole records only; an incomplete record at the end of a file is not
  // counted.
  base.text_records = size(names::kMsgTxt) / static_cast<std::int64_t>(kTxtSize);
  base.header_records = size(names::kMsgHdr) / static_cast<std::int64_t>(kHdrSize);
  base.index_records = size(names::kMsgIdx) / static_cast<std::int64_t>(kIdxSize);
  base.to_index_records = size(names::kMsgToIdx) / static_cast<std::int64_t>(kToIdxSize);
  // The user files enter the estimate only when the pack renumbers; otherwise their fields keep
  // their defaults. Existence of the last-read file is passed separately because an empty file and
  // a missing one both have size zero.
  if (renumbers) {
    base.users_bytes = size(names::kUsers);
    base.lastread_exists = fs::exists(board.MsgFile(names::kLastRead));
    base.lastread_bytes = size(names::kLastRead);
  }
  return base;
}

struct ModeCase {
  const char* name;
  std::vector<std::string> switches;
  // Stated by hand and used only for computing the need, so it must agree with the case itself:
  // true with -R among the switches or with `high_numbers` set.
  bool renumbers;       // the pack would copy the user files
  bool high_numbers;    // the last number calls for renumbering
  std::int64_t offset;  // free space: the pack's need plus this
  const char* mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class PreviewMode : public ::testing::TestWithParam<ModeCase> {};

// Places the reported free space exactly at the edge of the pack's estimate and checks which mode
// the preview names, then asks the pack's dry run the same question.
TEST_P(PreviewMode, IsThePacksChoice) {
  const ModeCase& c = GetParam();
  fx::TempDir dir;
  fx::Description d = fx::RandomBoard(77, {.messages = 60, .users = 30, .past_renumber_threshold = c.high_numbers});
  const fx::Layout board = fx::Build(d, dir.path());
  // An offset of 0 means exactly enough, which must still be "normal"; -1 is one byte short and
  // must turn to "in place".
  const std::int64_t free = NormalPackNeeds(FootprintOf(board, c.renumbers)) + c.offset;
  const std::map<std::string, std::string> env = {{"DROVANE_FAULT_FREE_SPACE", std::to_string(free)}};

  const fx::RunResult run = RunPreview(board, c.switches, true, env, true);
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(FromJson(run.out).mode, c.mode) << "free space " << free;

  // The dry run of the pack on the same drive chooses the same.
  std::vector<std::string> args = {"-P", "-DRY"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  const fx::RunResult dry = fx::RunFaultyDrovane(board, args, env);
  ASSERT_TRUE(dry.Exited(0)) << dry;
  // Both sides are truth values, so the banner must appear in the in-place cases and be absent in
  // the others. The std::string is needed because comparing two char pointers would compare
  // addresses.
  EXPECT_EQ(dry.out.find("WRITE IN PLACE MODE ON") != std::string::npos, std::string(c.mode) == "in place") << dry;
}

// Cases come in pairs, offset 0 against -1, so a test that is off by one byte fails one of them.
// The last case has a megabyte to spare, which leaves -W as the only cause of the in-place mode.
const ModeCase kModeCases[] = {
    {"JustEnoughSpace", {"-DEL"}, false, false, 0, "normal"},
    {"OneByteShort", {"-DEL"}, false, false, -1, "in place"},
    {"UserFilesCountWhenRenumbering", {"-R", "-DEL"}, true, false, 0, "normal"},
    {"UserFilesMakeItShort", {"-R", "-DEL"}, true, false, -1, "in place"},
    {"UserFilesNotCopiedWithoutRenumbering", {"-DEL"}, false, false, -1, "in place"},
    {"RenumberingCalledForByTheLastNumber", {"-DEL"}, true, true, -1, "in place"},
    {"RenumberingCalledForEnoughSpace", {"-DEL"}, true, true, 0, "normal"},
    {"WriteInPlaceAsked", {"-W"}, false, false, 1 << 20, "in place"},
};

INSTANTIATE_TEST_SUITE_P(Cases, PreviewMode, ::testing::ValuesIn(kModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// With the user files counted, a drive that would do without them is short
// only when the pack renumbers.
TEST(PreviewMode, UserFilesCountOnlyWhenThePackRenumbers) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(fx::RandomBoard(78, {.messages = 40, .users = 40}), dir.path());
  const std::int64_t without = NormalPackNeeds(FootprintOf(board, false));
  // If the user files added nothing, both runs below would meet the same need and the comparison
  // would show nothing.
  ASSERT_GT(NormalPackNeeds(FootprintOf(board, true)), without);
  // Free space equals the need without the user files: just enough for -DEL alone, too little once
  // -R adds them.
  const std::map<std::string, std::string> env = {{"DROVANE_FAULT_FREE_SPACE", std::to_string(without)}};
  EXPECT_EQ(FromJson(RunPreview(board, {"-DEL"}, true, env, true).out).mode, "normal");
  EXPECT_EQ(FromJson(RunPreview(board, {"-DEL", "-R"}, true, env, true).out).mode, "in place");
}

// ---------------------------------------------------------------------------
// Never a write, never a lock.

#ifdef _WIN32
// Holds a file as the board software does on Windows: open, sharing
// reading and writing.
class HeldFile {
 public:
  explicit HeldFile(const fs::path& path) : holder_(path) {}
  bool locked() const { return holder_.Held(); }

 private:
  fx::OtherHolder holder_;
};
#else
// Holds a file in both lock families, as the board software may.
class HeldFile {
 public:
  // A file that cannot be opened leaves `locked_` false, which the test asserts on. O_CLOEXEC
  // keeps the programs the test starts from inheriting the descriptor.
  explicit HeldFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Both requests are non-blocking, so a file held elsewhere makes the test fail at once and not
    // hang. `locked_` is true only when both locks were granted.
    locked_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
  }
  ~HeldFile() {
    // Closing the descriptor gives up the locks taken through it; there is no separate unlock.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};
#endif

TEST(PreviewReadOnly, WorksWhileTheBoardHoldsTheFilesAndChangesNothing) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(fx::RandomBoard(91, {.messages = 120, .users = 6}), dir.path());
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-R", "-DEL", "-C"}, std::vector<std::string>{"-W", "-DEL"}}) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    // The reference run, made while nobody holds the files; the run under locks must give the same
    // JSON.
    const fx::RunResult free_run = RunPreview(board, switches, true);
    ASSERT_TRUE(free_run.Exited(0)) << free_run;
    // Declared outside the block so that the last comparison can be made after the holders are
    // gone.
    fx::DirectorySnapshot before;
    {
      // Held through pointers because a HeldFile can be neither copied nor moved, as a growing
      // vector would require. Leaving the block releases them all before the next set of switches.
      std::vector<std::unique_ptr<HeldFile>> held;
      for (const fs::path& path :
           {board.MsgFile(names::kMsgHdr), board.MsgFile(names::kMsgTxt), board.MsgFile(names::kMsgIdx),
            board.MsgFile(names::kMsgToIdx), board.MsgFile(names::kMsgInfo), board.MsgFile(names::kUsers),
            board.MsgFile(names::kLastRead), board.SysFile(names::kMsgCfg)}) {
        held.push_back(std::make_unique<HeldFile>(path));
        ASSERT_TRUE(held.back()->locked()) << path;
      }
      // The pack itself would wait for the board (and write its error.log).
      const fx::RunResult dry = fx::RunDrovane(board, {"-P", "-DEL", "-DRY"});
      // Shows that the holders do keep another program out; without it, a preview succeeding below
      // would prove little.
      EXPECT_TRUE(dry.Exited(5)) << dry;
      // Taken after the pack's dry run, for what that run writes must not be blamed on the
      // preview.
      before = Snapshot(board);
      for (const bool json : {true, false}) {
        const fx::RunResult run = RunPreview(board, switches, json);
        ASSERT_TRUE(run.Exited(0)) << run;
        if (json) {
          EXPECT_EQ(run.out, free_run.out);
        }
      }
    }
    EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before)) << "the preview changed the board";
  }
}

// ---------------------------------------------------------------------------
// One survivor too many, failures, the command line.

TEST(PreviewLimits, TooManySurvivorsIsThePacksFailure) {
  fx::TempDir dir;
  fx::Description d;
  d.boards = {{.number = 1}, {.number = 2}};
  for (int i = 0; i < 32769; ++i) {
    d.messages.push_back(
        {.num = std::min(i + 1, 32767), .board = 1 + i % 2, .attr = i == 7 ? kAttrDeleted : std::uint8_t{0}});
  }
  const fx::Layout board = fx::Build(d, dir.path());
  const auto before = Snapshot(board);
  const fx::RunResult json = RunPreview(board, {}, true);
  EXPECT_TRUE(json.Exited(201)) << json.err;
  const fx::Json doc = fx::ParseJson(json.out);
  EXPECT_EQ(doc["totals"]["headers"].Int(), 32769);
  EXPECT_EQ(doc["totals"]["dropped"].Int(), 1);
  EXPECT_EQ(doc["totals"]["kept"].Int(), 32768);
  EXPECT_EQ(doc["messages"][0]["record"].Int(), 7);
  EXPECT_EQ(doc["messages"][0]["reason"].Str(), "deleted");
  EXPECT_EQ(doc["error"]["code"].Int(), 201);

  const fx::RunResult text = RunPreview(board, {"-W"}, false);
  EXPECT_TRUE(text.Exited(201)) << text.err;
  EXPECT_NE(text.out.find("\n32769 messages, 1 dropped, 32768 kept; mode: in place\n"), std::string::npos)
      << text.out.substr(0, 400);
  EXPECT_NE(text.out.find("32768 messages would remain, more than the 32767 a pack can number: the pack would "
                          "fail with error 201"),
            std::string::npos)
      << text.out.substr(0, 400);
  EXPECT_TRUE(fx::SameSnapshot(Snapshot(board), before));
}

TEST(PreviewFailures, AMissingFileEndsWithItsErrorNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    bool sys;  // in the system directory
    const char* file;
  };
  const Case cases[] = {
      {"header file", {}, false, names::kMsgHdr},
      {"text file", {}, false, names::kMsgTxt},
      {"index", {"-W"}, false, names::kMsgIdx},
      {"board configuration", {"-DEL"}, true, names::kMsgCfg},
      {"board configuration in place", {"-DEL", "-W"}, true, names::kMsgCfg},
      {"counts", {"-DEL"}, false, names::kMsgInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    // Each case gets a new board, since the one before has lost a file.
    const fx::Layout board = fx::Build(SmallBoard(), dir.path());
    fs::remove(c.sys ? board.SysFile(c.file) : board.MsgFile(c.file));
    const fx::RunResult json = RunPreview(board, c.switches, true);
    // The exit code and the code in the JSON error are both 2, the system's number for a file that
    // is not found.
    EXPECT_TRUE(json.Exited(2)) << json;
    const fx::Json doc = fx::ParseJson(json.out);
    EXPECT_EQ(doc["error"]["code"].Int(), 2);
    std::string file = doc["error"]["file"].Str();
    // The reported path may spell the name in another case, so it is put in capitals before the
    // search for the file's name.
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    EXPECT_NE(file.find(c.file), std::string::npos) << json.out;
    // Without the file the pack fails as well.
    std::vector<std::string> args = {"-P"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    EXPECT_TRUE(fx::RunDrovane(board, args).Exited(2));
  }
}

TEST(PreviewCommandLine, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"preview", "-X"}, "unknown option -X"},
      {{"preview", "-LOG"}, "unknown option"},
      {{"preview", "-P"}, "unknown option -P"},
      {{"preview", "--board", "1"}, "--board, --summary and --text belong to the list command"},
      {{"list", "-DEL"}, "-R, -DEL, -C and -W belong to the preview command"},
      {{"-R"}, "-R, -DEL, -C and -W belong to the preview command"},
      {{"preview", "a", "b"}, "more than one directory given: b"},
  };
  // A valid board is supplied so that the command line is the only thing that can be refused.
  fx::TempDir dir;
  const fx::Layout board = fx::Build(SmallBoard(), dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const fx::RunResult run = fx::RunProgram(DROVANE_CHECK_BINARY, c.args, fx::OptionsFor(board));
    // 64 is the conventional exit code for wrong usage, distinct from the file error numbers.
    // Standard output must stay empty, so a reader of the JSON never gets half a document.
    EXPECT_TRUE(run.Exited(64)) << run;
    EXPECT_TRUE(run.out.empty()) << run;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run;
  }
  // The pack's switches in any case and place; after "--" a name is a
  // directory.
  const fx::RunResult mixed =
      fx::RunProgram(DROVANE_CHECK_BINARY, {"-dEl", "preview", "-w", board.msg_dir.string(), "--json", "-r", "-C"},
                     fx::OptionsFor(board));
  ASSERT_TRUE(mixed.Exited(0)) << mixed;
  EXPECT_EQ(FromJson(mixed.out).mode, "in place");
  // Were -W still read as a switch, the board would be found and the run would succeed. Taken as a
  // directory that does not exist, it must fail with 2 or 3, file or path not found.
  const fx::RunResult dashed = fx::RunProgram(DROVANE_CHECK_BINARY, {"preview", "--", "-W"}, fx::OptionsFor(board));
  EXPECT_TRUE(dashed.Exited(3) || dashed.Exited(2)) << dashed;
  // Found as drovane finds it: MsgPath of MORVACFG.DAT.
  const fx::RunResult found = fx::RunProgram(DROVANE_CHECK_BINARY, {"preview", "--json"}, fx::OptionsFor(board));
  ASSERT_TRUE(found.Exited(0)) << found;
  // The four messages of the small board show that the right base was found with no directory
  // given.
  EXPECT_EQ(FromJson(found.out).messages, 4);
}

}  // namespace
}  // namespace drovane
