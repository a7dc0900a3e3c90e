// drovane-check against real bases: a sound base passes, each kind of damage
// is found at its record and nothing else is reported, a packed base passes,
// failures to read end with their error number, the listing shows what the
// headers hold, and no run changes a byte of the board.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "platform/system.h"
#include "run/version.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/host.h"
#include "support/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

// Starts the check program with the given arguments against one laid-out board. The test process
// does not call the checker's code: exit code, standard output and standard error in the returned
// RunResult are all that the tests judge.
fx::RunResult RunCheck(const fx::Layout& layout, const std::vector<std::string>& args) {
  return fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(layout));
}

// One problem as the JSON output names it: file, record (-1 for the whole
// file) and kind.
using Found = std::tuple<std::string, long, std::string>;

// The problems of a check's JSON output, which must be valid JSON.
std::vector<Found> ProblemsOf(const fx::Json& doc) {
  // Turns the problems array into tuples in the order the tool printed them. Callers compare the
  // whole vector, so a change in reporting order fails a test as surely as a missing or extra
  // problem does.
  std::vector<Found> found;
  for (const fx::Json& p : doc["problems"].Items()) {
    // This has to be EXPECT rather than ASSERT, because gtest's fatal assertions return without a
    // value and do not compile in a function that returns a vector.
    EXPECT_FALSE(p["text"].Str().empty());
    // A null record in the JSON becomes -1, which cannot collide with a real index because records
    // count from 0. The message number is not part of the tuple: a fault in message 7 is reported
    // as record 4.
    found.emplace_back(p["file"].Str(), p["record"].IsNull() ? -1 : static_cast<long>(p["record"].Int()),
                       p["kind"].Str());
  }
  return found;
}

// Six messages on three boards: replies, a received message, a deleted one
// that a live message still replies to, and two users.
fx::Description SoundBase() {
  // The damage cases and the listing tests depend on the positions in this list. Indexes 0 to 5
  // are the record numbers in the reports, while the message numbers are 1, 2, 4, 5, 7 and 8. The
  // gaps at 3 and 6 are needed by the cases that refer to a missing message. Adding, moving or
  // renumbering an entry means recalculating expectations throughout the file.
  fx::Description d;
  d.boards = {{.number = 1}, {.number = 2}, {.number = 3}};
  // The messages' text lies one after another: message 1 has records 0 and 1, message 2 has 2,
  // message 4 has 3, message 5 has 4, message 7 has 5 and 6, and message 8 has 7. The cases that
  // set start_rec or num_recs rely on this layout of eight records.
  d.messages = {
      {.num = 1, .board = 1, .text_records = 2},
      {.num = 2, .board = 2, .reply_to = 1},
      {.num = 4, .board = 1, .attr = kAttrReceived, .to = "Bob"},
      {.num = 5, .board = 3, .attr = kAttrDeleted},
      {.num = 7, .board = 2, .see_also = 4, .text = {"Hello\r", "world\r\nagain"}},
      {.num = 8, .board = 1, .reply_to = 5},
  };
  // Two users, the second with nothing read. The cases that cut LASTREAD.BBS or the users file to
  // one record are damage because there are two here.
  d.users = {{.high_msg_read = 4, .last_read = {{1, 4}}}, {}};
  return d;
}

// Reads the whole file, lets the edit change the vector and writes it back, so an edit may change
// the number of records as well as their contents. T must be named in the call: a lambda passed
// for the std::function parameter gives the compiler nothing to deduce it from.
template <class T>
void EditRecords(const fs::path& path, const std::function<void(std::vector<T>&)>& edit) {
  auto records = fx::ReadRecords<T>(path);
  edit(records);
  fx::WriteRecords(path, records);
}

// Makes a file longer by n filler bytes without touching what is there. With n smaller than a
// record, as with the 5 bytes used on the header file, the result is a trailing partial record
// behind intact ones.
void AppendBytes(const fs::path& path, std::size_t n) {
  auto bytes = fx::ReadBytes(path);
  bytes.resize(bytes.size() + n, 0x5A);
  fx::WriteBytes(path, bytes);
}

// A row may change the base in two places. describe works before the files are written, so files
// derived from the description agree with the change and just the intended fault appears. damage
// works on the finished files and can make one disagree with the others. Either may be null, and
// both are null for the plain sound base.
struct DamageCase {
  // Becomes part of the gtest test name, so it must be unique within the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::function<void(fx::Description&)> describe;  // a change to the sound base
  std::function<void(const fx::Layout&)> damage;   // or to its files after they are laid
  std::vector<Found> expected;                     // empty: the base is sound
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class CheckDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CheckDamageTest, FindsExactlyTheDamage) {
  const DamageCase& c = GetParam();
  fx::TempDir dir;
  fx::Description d = SoundBase();
  if (c.describe) c.describe(d);
  const fx::Layout layout = fx::Build(d, dir.path());
  if (c.damage) c.damage(layout);
  // Every entry under the board's root.
  const fx::DirectorySnapshot before = fx::SnapshotOf(dir.path(), {.subdirectories = true});

  const fx::RunResult json = RunCheck(layout, {"--json", layout.msg_path});
  const fx::RunResult text = RunCheck(layout, {layout.msg_path});

  const int expected_exit = c.expected.empty() ? 0 : 1;
  ASSERT_TRUE(json.Exited(expected_exit)) << json;
  ASSERT_TRUE(text.Exited(expected_exit)) << text;
  const fx::Json doc = fx::ParseJson(json.out);
  EXPECT_EQ(ProblemsOf(doc), c.expected) << json.out;
  EXPECT_EQ(doc["sound"].Bool(), c.expected.empty()) << json.out;
  EXPECT_EQ(doc["base"].Str(), layout.msg_path);
  // The same problems for people, one line each, with the record number;
  // an unfinished pack, work left rather than damage, leads with its kind.
  for (const auto& [file, record, kind] : c.expected) {
    std::string lead = record < 0 ? file + ": " : file + " record " + std::to_string(record) + ": ";
    if (kind == "journal-pending" || kind == "in-place-pending") lead = kind + ": " + lead;
    EXPECT_NE(("\n" + text.out).find("\n" + lead), std::string::npos) << lead << "\n" << text.out;
  }
  const std::string summary = c.expected.empty() ? "is sound: "
                                                 : std::to_string(c.expected.size()) +
                                                       (c.expected.size() == 1 ? " problem found" : " problems found");
  EXPECT_NE(text.out.find(summary), std::string::npos) << text.out;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(dir.path(), {.subdirectories = true}), before))
      << "the check changed the board";
}

const char* const kHdr = "MSGHDR.BBS";

// Most rows change a single value and expect a single report. TextPastTheEnd gives message 8,
// whose text starts at record 7, four records, reaching 10 when the last is 7. NumberOutOfOrder
// makes the sequence 1, 2, 4, 5, 3, 8. NumberRepeated puts a second 4 after 5 and expects the
// repeat alone, not an order problem as well. Message 7 suits these edits because no other message
// refers to it. InfoBoardCount writes 3 to ActiveMsgs[1], which is the entry for board 2 with its
// two messages, since the array counts from 0.
INSTANTIATE_TEST_SUITE_P(
    Bases, CheckDamageTest,
    ::testing::Values(
        DamageCase{"Sound", nullptr, nullptr, {}},
        DamageCase{"SoundWithLiveCounts",
                   [](fx::Description& d) { d.settings.info_counts = fx::InfoCounts::kLiveMessages; },
                   nullptr,
                   {}},
        DamageCase{"SoundDeadHeaderMarkedDeleted",
                   [](fx::Description& d) {
                     // Entry 3 is message 5, already deleted. On a live message a board of 0 is
                     // "invalid-board" and a text length of 0 is "no-text", as other rows show; on
                     // a deleted one both are accepted, and message 8 may still reply to it.
                     d.messages[3].board = 0;
                     d.messages[3].num_recs = 0;
                   },
                   nullptr,
                   {}},
        DamageCase{
            "BoardZero", [](fx::Description& d) { d.messages[1].board = 0; }, nullptr, {{kHdr, 1, "invalid-board"}}},
        DamageCase{
            "Board201", [](fx::Description& d) { d.messages[4].board = 201; }, nullptr, {{kHdr, 4, "invalid-board"}}},
        DamageCase{
            "NoTextRecords", [](fx::Description& d) { d.messages[2].num_recs = 0; }, nullptr, {{kHdr, 2, "no-text"}}},
        DamageCase{"NegativeTextLength",
                   [](fx::Description& d) { d.messages[2].num_recs = -3; },
                   nullptr,
                   {{kHdr, 2, "no-text"}}},
        DamageCase{"TextPastTheEnd",
                   [](fx::Description& d) { d.messages[5].num_recs = 4; },
                   nullptr,
                   {{kHdr, 5, "text-outside"}}},
        // Message 7's text starts inside message 1's (records 0 and 1).
        DamageCase{"TextOverlap",
                   [](fx::Description& d) { d.messages[4].start_rec = 1; },
                   nullptr,
                   {{kHdr, 4, "text-overlap"}}},
        // A deleted message keeps no claim on its text.
        DamageCase{"SoundOverlapWithDeleted", [](fx::Description& d) { d.messages[4].start_rec = 4; }, nullptr, {}},
        DamageCase{"NumberOutOfOrder",
                   [](fx::Description& d) { d.messages[4].num = 3; },
                   nullptr,
                   {{kHdr, 4, "number-order"}}},
        DamageCase{"NumberRepeated",
                   [](fx::Description& d) { d.messages[4].num = 4; },
                   nullptr,
                   {{kHdr, 4, "number-repeated"}}},
        // Message 2 replied to message 1, which is now numbered 0.
        DamageCase{"NumberZero",
                   [](fx::Description& d) { d.messages[0].num = 0; },
                   nullptr,
                   {{kHdr, 0, "number-invalid"}, {kHdr, 1, "reply-missing"}}},
        DamageCase{"ReplyToMissingMessage",
                   [](fx::Description& d) { d.messages[1].reply_to = 3; },
                   nullptr,
                   {{kHdr, 1, "reply-missing"}}},
        DamageCase{"SeeAlsoMissingMessage",
                   [](fx::Description& d) { d.messages[4].see_also = 6; },
                   nullptr,
                   {{kHdr, 4, "see-also-missing"}}},
        DamageCase{
            "IndexShort",
            nullptr,
            [](const fx::Layout& l) { EditRecords<IdxRecord>(l.MsgFile("MSGIDX.BBS"), [](auto& r) { r.pop_back(); }); },
            {{"MSGIDX.BBS", -1, "index-count"}}},
        DamageCase{"IndexBoardWrong",
                   nullptr,
                   [](const fx::Layout& l) {
                     // Record 3 belongs to the deleted message 5 on board 3, so this row also
                     // shows that index entries of deleted messages are compared with their
                     // headers.
                     EditRecords<IdxRecord>(l.MsgFile("MSGIDX.BBS"), [](auto& r) { r[3].Board = 9; });
                   },
                   {{"MSGIDX.BBS", 3, "index-record"}}},
        DamageCase{"IndexNumberWrong",
                   nullptr,
                   [](const fx::Layout&
                          l) { EditRecords<IdxRecord>(l.MsgFile("MSGIDX.BBS"), [](auto& r) { r[0].MsgNum = 77; }); },
                   {{"MSGIDX.BBS", 0, "index-record"}}},
        DamageCase{
            "NamesLong",
            nullptr,
            [](const fx::Layout&
                   l) { EditRecords<MsgToIdxRecord>(l.MsgFile("MSGTOIDX.BBS"), [](auto& r) { r.push_back(r[0]); }); },
            {{"MSGTOIDX.BBS", -1, "name-count"}}},
        // The received message must show "* Received *", not its addressee.
        DamageCase{
            "NameOfReceivedMessage",
            nullptr,
            [](const fx::Layout&
                   l) { EditRecords<MsgToIdxRecord>(l.MsgFile("MSGTOIDX.BBS"), [](auto& r) { r[2].Assign("Bob"); }); },
            {{"MSGTOIDX.BBS", 2, "name-record"}}},
        DamageCase{
            "InfoTotal",
            nullptr,
            [](const fx::Layout&
                   l) { EditRecords<InfoRecord>(l.MsgFile("MSGINFO.BBS"), [](auto& r) { r[0].TotalActive = 99; }); },
            {{"MSGINFO.BBS", 0, "info-count"}}},
        DamageCase{
            "InfoBoardCount",
            nullptr,
            [](const fx::Layout&
                   l) { EditRecords<InfoRecord>(l.MsgFile("MSGINFO.BBS"), [](auto& r) { r[0].ActiveMsgs[1] = 3; }); },
            {{"MSGINFO.BBS", 0, "info-count"}}},
        DamageCase{"InfoHighest",
                   nullptr,
                   [](const fx::Layout&
                          l) { EditRecords<InfoRecord>(l.MsgFile("MSGINFO.BBS"), [](auto& r) { r[0].HighMsg = 9; }); },
                   {{"MSGINFO.BBS", 0, "info-count"}}},
        DamageCase{"InfoTwoRecords",
                   nullptr,
                   [](const fx::Layout&
                          l) { EditRecords<InfoRecord>(l.MsgFile("MSGINFO.BBS"), [](auto& r) { r.push_back(r[0]); }); },
                   {{"MSGINFO.BBS", -1, "info-records"}}},
        DamageCase{"InfoEmpty",
                   nullptr,
                   [](const fx::Layout& l) { fx::WriteBytes(l.MsgFile("MSGINFO.BBS"), {}); },
                   {{"MSGINFO.BBS", -1, "info-records"}}},
        DamageCase{"HeaderFileTail",
                   nullptr,
                   [](const fx::Layout& l) { AppendBytes(l.MsgFile(kHdr), 5); },
                   {{kHdr, -1, "partial-record"}}},
        DamageCase{"LastReadShort",
                   [](fx::Description& d) { d.settings.lastread_records = 1; },
                   nullptr,
                   {{"LASTREAD.BBS", -1, "lastread-length"}}},
        DamageCase{"UsersShort",
                   [](fx::Description& d) { d.settings.users_records = 1; },
                   nullptr,
                   {{"LASTREAD.BBS", -1, "lastread-length"}}},
        DamageCase{"UnfinishedReplacement",
                   nullptr,
                   [](const fx::Layout& l) { fx::WriteBytes(l.msg_dir / "DROVANE.JNL", {1, 2, 3}); },
                   {{"DROVANE.JNL", -1, "journal-pending"}}}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// What a pack leaves is sound, whatever the random base held before.
class CheckAfterPackTest : public ::testing::TestWithParam<std::vector<std::string>> {};

// The sequence matters: the same base is checked, packed and checked again, so the second result
// can be credited to the pack. The check gets no directory here and has to find the base through
// the board's configuration.
TEST_P(CheckAfterPackTest, PackedBaseIsSound) {
  fx::TempDir dir;
  fx::RandomOptions options;
  options.messages = 400;
  // A fixed seed of 7 gives each run the same 400 messages, so a failure can be repeated.
  const fx::Layout layout = fx::Build(fx::RandomBoard(7, options), dir.path());
  const fx::RunResult damaged = RunCheck(layout, {"--json"});
  // Guards the meaning of the test: if the generated base were sound already, the clean check
  // after the pack would prove nothing. A change to the generator or the seed may trip this
  // without any fault in the pack.
  ASSERT_TRUE(damaged.Exited(1)) << "the random base should need a pack\n" << damaged;
  const fx::Json doc = fx::ParseJson(damaged.out);
  EXPECT_FALSE(doc["sound"].Bool());
  EXPECT_FALSE(doc["problems"].Items().empty());

  const fx::RunResult pack = fx::RunDrovane(layout, GetParam());
  ASSERT_TRUE(pack.Exited(0)) << pack;
  const fx::RunResult check = RunCheck(layout, {});
  EXPECT_TRUE(check.Exited(0)) << check;
}

// Each row is one full argument list for drovane. No name generator is given, so gtest numbers the
// tests 0 to 2 in this order, and inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Modes, CheckAfterPackTest,
                         ::testing::Values(std::vector<std::string>{"-P", "-R", "-DEL"},
                                           std::vector<std::string>{"-P", "-DEL", "-W"},
                                           std::vector<std::string>{"-P", "-R", "-W"}));

// Without a directory the base is found as drovane finds it.
struct LocateCase {
  const char* name;
  fx::ConfigPlace place;
  fx::MsgPathForm form;
};

// For gtest, which names the row by it.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class CheckLocateTest : public ::testing::TestWithParam<LocateCase> {};

TEST_P(CheckLocateTest, FindsTheBaseThroughMorvaCfg) {
  fx::TempDir dir;
  fx::Description d = SoundBase();
  d.settings.config_place = GetParam().place;
  d.settings.msg_path_form = GetParam().form;
  const fx::Layout layout = fx::Build(d, dir.path());
  const fx::RunResult run = RunCheck(layout, {"--json"});
  ASSERT_TRUE(run.Exited(0)) << run;
  std::string msg_path = layout.msg_path;
  if (msg_path.back() != '/' && msg_path.back() != '\\')
    msg_path += msg_path.find('/') == std::string::npos ? '\\' : '/';
  const fx::Json doc = fx::ParseJson(run.out);
  EXPECT_EQ(doc["base"].Str(), msg_path) << run.out;
  EXPECT_EQ(doc["totals"]["headers"].Int(), 6) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Places, CheckLocateTest,
    ::testing::Values(LocateCase{"SystemDirectory", fx::ConfigPlace::kSysDir, fx::MsgPathForm::kNoTrailingSeparator},
                      LocateCase{"WorkDirectory", fx::ConfigPlace::kWorkDir, fx::MsgPathForm::kRelativeBackslashes}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

// A write-in-place pack killed halfway leaves a base whose files disagree:
// the check says first that the pack is unfinished and how to finish it,
// and that the rest follows from it; once drovane has finished the pack the
// base is sound.
TEST(CheckUnfinishedPack, AnInterruptedPackInPlaceComesFirst) {
  fx::TempDir dir;
  fx::RandomOptions options;
  options.messages = 300;
  options.deleted_pct = 30;
  const fx::Layout layout = fx::Build(fx::RandomBoard(11, options), dir.path() / "board");
  const std::vector<std::string> pack = {"-P", "-W", "-R", "-DEL"};
  const fx::Layout traced = fx::Build(fx::RandomBoard(11, options), dir.path() / "traced");
  const std::vector<std::string> trace = faults::TraceOf(traced, pack);
  // The first write to the headers: the text is compacted by then.
  std::size_t at = 0;
  while (at < trace.size() &&
         !(trace[at].find(" write ") != std::string::npos && trace[at].find("MSGHDR.BBS") != std::string::npos)) {
    ++at;
  }
  ASSERT_LT(at, trace.size()) << "the pack writes no headers";
  const fx::RunResult killed = faults::RunPlan(layout, pack, "kill:" + std::to_string(at + 1));
  ASSERT_FALSE(killed.Exited(0)) << killed;
  ASSERT_TRUE(fs::exists(layout.MsgFile("DROVANE.WIP")));

  const fx::RunResult text = RunCheck(layout, {});
  EXPECT_TRUE(text.Exited(1)) << text;
  EXPECT_EQ(text.out.rfind("in-place-pending: DROVANE.WIP: run drovane -P or -I to finish it\n", 0), 0u) << text;
  EXPECT_NE(text.out.find("\nThe other problems follow from the unfinished pack: check again once drovane has "
                          "finished it.\n"),
            std::string::npos)
      << text;
  const fx::RunResult json = RunCheck(layout, {"--json"});
  const std::vector<Found> found = ProblemsOf(fx::ParseJson(json.out));
  ASSERT_GT(found.size(), 1u) << json;
  EXPECT_EQ(found.front(), Found("DROVANE.WIP", -1, "in-place-pending"));

  const fx::RunResult finish = fx::RunDrovane(layout, {"-I"});
  ASSERT_TRUE(finish.Exited(0)) << finish;
  const fx::RunResult after = RunCheck(layout, {});
  EXPECT_TRUE(after.Exited(0)) << after;
}

// MORVA_MSGPATH names the base instead of MsgPath, as it does for drovane:
// a copy to try a pack on is checked, not the live base; set but empty it
// is not set.
TEST(CheckLocate, MorvaMsgpathNamesTheBase) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(SoundBase(), dir.path());
  const fs::path copy = dir.path() / "copy";
  fs::copy(layout.msg_dir, copy);
  // The live base is damaged, the copy sound: which one is checked shows.
  AppendBytes(layout.MsgFile("MSGHDR.BBS"), 5);
  struct Case {
    std::string value;
    std::string base;
    int exit_code;
  };
  const Case cases[] = {
      {copy.string(), copy.string() + "/", 0},
      {copy.string() + "/", copy.string() + "/", 0},
      {"", layout.msg_path, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    fx::RunOptions options = fx::OptionsFor(layout, {{"MORVA_MSGPATH", c.value}});
    for (const char* command : {"check", "list"}) {
      SCOPED_TRACE(command);
      const fx::RunResult run = fx::RunProgram(DROVANE_CHECK_BINARY, {command, "--json"}, options);
      EXPECT_TRUE(run.Exited(std::string(command) == "check" ? c.exit_code : 0)) << run;
      EXPECT_EQ(fx::ParseJson(run.out)["base"].Str(), c.base) << run;
    }
  }
  // MORVACFG.DAT is still read, as drovane reads it.
  fs::remove(layout.SysFile("MORVACFG.DAT"));
  const fx::RunResult run = RunCheck(layout, {});
  EXPECT_TRUE(run.Exited(2)) << run;
}

// A base that cannot be read ends with the error number of the failed read.
struct FailureCase {
  const char* name;
  std::function<void(fx::Description&)> describe;
  std::function<void(const fx::Layout&)> damage;
  // A function rather than a list, because the temporary directory's path is not known until the
  // base has been built. Unlike describe and damage it is called without a null test, so each row
  // must supply one.
  std::function<std::vector<std::string>(const fx::Layout&)> args;
  // Serves twice: it is the exit code of the process and the number printed in the report, both as
  // "(error 2)" in text and as the code in the JSON.
  int exit_code;
  const char* file;  // the file the report names
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CheckFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CheckFailureTest, EndsWithTheErrorNumber) {
  const FailureCase& c = GetParam();
  fx::TempDir dir;
  fx::Description d = SoundBase();
  if (c.describe) c.describe(d);
  const fx::Layout layout = fx::Build(d, dir.path());
  if (c.damage) c.damage(layout);
  const std::vector<std::string> args = c.args(layout);

  const fx::RunResult text = RunCheck(layout, args);
  EXPECT_TRUE(text.Exited(c.exit_code)) << text;
  EXPECT_NE(text.out.find("(error " + std::to_string(c.exit_code) + ")"), std::string::npos) << text;
  EXPECT_NE(text.out.find(c.file), std::string::npos) << text;

  std::vector<std::string> json_args = args;
  json_args.insert(json_args.begin(), "--json");
  const fx::RunResult json = RunCheck(layout, json_args);
  EXPECT_TRUE(json.Exited(c.exit_code)) << json;
  const fx::Json doc = fx::ParseJson(json.out);
  // The document's head and the error alone; the base is not known when
  // the configuration that names it is missing.
  ASSERT_EQ(doc.size(), 4u) << json;
  EXPECT_EQ(doc["format"].Int(), 1) << json;
  EXPECT_EQ(doc["command"].Str(), "check") << json;
  EXPECT_EQ(doc["base"].IsNull(), std::string_view(c.name) == "NoConfiguration") << json;
  EXPECT_EQ(doc["error"]["code"].Int(), c.exit_code) << json;
  EXPECT_NE(doc["error"]["file"].Str().find(c.file), std::string::npos) << json;
  EXPECT_FALSE(doc["error"]["message"].Str().empty()) << json;
}

// The argument list for rows that name the base directly, which keeps the configuration out of the
// failure being tested.
std::vector<std::string> MsgDirArg(const fx::Layout& l) { return {l.msg_path}; }

// A missing file gives 2 and a missing directory gives 3, so the two stay distinguishable.
// NoConfiguration passes no directory on purpose: with one given, the lack of MORVACFG.DAT would
// not be what is tested.
INSTANTIATE_TEST_SUITE_P(
    Failures, CheckFailureTest,
    ::testing::Values(
        FailureCase{"HeaderFileMissing", nullptr, [](const fx::Layout& l) { fs::remove(l.MsgFile("MSGHDR.BBS")); },
                    MsgDirArg, 2, "MSGHDR.BBS"},
        FailureCase{"IndexFileMissing", nullptr, [](const fx::Layout& l) { fs::remove(l.MsgFile("MSGTOIDX.BBS")); },
                    MsgDirArg, 2, "MSGTOIDX.BBS"},
        FailureCase{"BaseDirectoryMissing", nullptr, nullptr,
                    [](const fx::Layout& l) { return std::vector<std::string>{(l.root / "nowhere/").string()}; }, 3,
                    "nowhere"},
        FailureCase{"NoConfiguration", [](fx::Description& d) { d.settings.config_place = fx::ConfigPlace::kNowhere; },
                    nullptr, [](const fx::Layout&) { return std::vector<std::string>{}; }, 2, "MORVACFG.DAT"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A base that a drovane run holds is not read half-packed.
TEST(CheckLockTest, BaseHeldByDrovaneIsAccessDenied) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(SoundBase(), dir.path());
  platform::HostSystem drovane;
  ASSERT_EQ(drovane.LockDirectory(layout.msg_dir.string()), 0);
  const fx::RunResult held = RunCheck(layout, {layout.msg_path});
  drovane.ReleaseDirectoryLock();
  EXPECT_TRUE(held.Exited(5)) << held;
  const fx::RunResult free = RunCheck(layout, {layout.msg_path});
  EXPECT_TRUE(free.Exited(0)) << free;
}

// The message numbers in the first column of a listing.
std::vector<int> ListedNumbers(const std::string& out) {
  std::vector<int> numbers;
  std::size_t pos = out.find('\n');  // after the heading
  while (pos != std::string::npos && pos + 1 < out.size()) {
    numbers.push_back(std::stoi(out.substr(pos + 1, 6)));
    pos = out.find('\n', pos + 1);
  }
  return numbers;
}

class CheckListTest : public ::testing::Test {
 protected:
  // gtest constructs a new fixture object for each test, so each one gets its own directory and a
  // freshly built base.
  void SetUp() override { layout_ = fx::Build(SoundBase(), dir_.path()); }
  // Wraps the arguments as "list", options, directory. They are taken by value because the vector
  // is changed here.
  fx::RunResult List(std::vector<std::string> args) {
    args.insert(args.begin(), "list");
    args.push_back(layout_.msg_path);
    return RunCheck(layout_, args);
  }

  fx::TempDir dir_;
  fx::Layout layout_;
};

TEST_F(CheckListTest, OneLinePerMessageOfTheChosenBoards) {
  // Boards can be given singly, as a comma list or by repeating the option, and repeated options
  // add up rather than replace each other. The numbers stay in base order, not grouped by board.
  // Board 200 holds nothing here but is an acceptable number, so it gives an empty listing and
  // exit code 0.
  const struct {
    std::vector<std::string> args;
    std::vector<int> numbers;
  } cases[] = {
      {{}, {1, 2, 4, 5, 7, 8}},     {{"--board", "1"}, {1, 4, 8}},
      {{"--board=2,3"}, {2, 5, 7}}, {{"--board", "1", "--board", "3"}, {1, 4, 5, 8}},
      {{"--board", "200"}, {}},
  };
  for (const auto& c : cases) {
    const fx::RunResult run = List(c.args);
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(ListedNumbers(run.out), c.numbers) << run.out;
  }
  // Flags, text position and names of the received message, in their columns.
  const fx::RunResult all = List({});
  // The spaces are part of the check: number and board are right-aligned in six characters each,
  // followed by one place for D and one for R, with a dash where the flag is not set.
  EXPECT_NE(all.out.find("     4     1 -R "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("     5     3 D- "), std::string::npos) << all.out;
  const fx::RunResult json = List({"--json", "--board", "2"});
  const fx::Json messages = fx::ParseJson(json.out)["messages"];
  ASSERT_EQ(messages.size(), 2u) << json.out;
  // Board 2 holds records 1 and 4, so the second entry is message 7. Its record stays 4, the
  // position in the whole base, although the listing is filtered. Its text starts at 5 because the
  // four messages before it use 2 + 1 + 1 + 1 records.
  const fx::Json& m = messages[1];
  EXPECT_EQ(m["record"].Int(), 4);
  EXPECT_EQ(m["number"].Int(), 7);
  EXPECT_EQ(m["board"].Int(), 2);
  EXPECT_FALSE(m["deleted"].Bool());
  EXPECT_FALSE(m["received"].Bool());
  EXPECT_EQ(m["see_also"].Int(), 4);
  EXPECT_EQ(m["start_rec"].Int(), 5);
  EXPECT_EQ(m["num_recs"].Int(), 2);
  EXPECT_EQ(messages[0]["reply_to"].Int(), 1);
}

TEST_F(CheckListTest, SummaryCountsEachBoard) {
  const fx::RunResult json = List({"--summary", "--json"});
  ASSERT_TRUE(json.Exited(0)) << json;
  const struct {
    std::int64_t board, messages, deleted, text_records, lowest, highest;
  } expected[] = {{1, 3, 0, 4, 1, 8}, {2, 2, 0, 3, 2, 7}, {3, 1, 1, 0, 5, 5}};
  const fx::Json boards = fx::ParseJson(json.out)["boards"];
  ASSERT_EQ(boards.size(), std::size(expected)) << json.out;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    const fx::Json& b = boards[i];
    SCOPED_TRACE(e.board);
    EXPECT_EQ(b["board"].Int(), e.board);
    EXPECT_EQ(b["name"].Str(), "Board " + std::to_string(e.board));
    EXPECT_TRUE(b["valid"].Bool());
    EXPECT_EQ(b["headers"].Int(), e.messages);
    EXPECT_EQ(b["deleted_headers"].Int(), e.deleted);
    EXPECT_EQ(b["undeleted_text_records"].Int(), e.text_records);
    EXPECT_EQ(b["lowest"].Int(), e.lowest);
    EXPECT_EQ(b["highest"].Int(), e.highest);
  }
  const fx::RunResult text = List({"--summary"});
  EXPECT_NE(text.out.find("\nTotal "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("       6       1     7\n"), std::string::npos) << text.out;
}

TEST_F(CheckListTest, TextOfOneMessage) {
  const fx::RunResult run = List({"--text", "7"});
  ASSERT_TRUE(run.Exited(0)) << run;
  // The option takes a message number, not a record, and the heading shows both. Calling rfind
  // with position 0 tests whether the output starts with this text.
  EXPECT_EQ(run.out.rfind("Message 7 (record 4) on board 2, Board 2\n", 0), 0u) << run.out;
  // Records joined; a carriage return, alone or before a line feed, ends a line.
  EXPECT_NE(run.out.find("\n\nHello\nworld\nagain\n"), std::string::npos) << run.out;
  const fx::RunResult json = List({"--text", "7", "--json"});
  const fx::Json messages = fx::ParseJson(json.out)["messages"];
  ASSERT_EQ(messages.size(), 1u) << json.out;
  EXPECT_EQ(messages[0]["number"].Int(), 7);
  EXPECT_EQ(messages[0]["text_records_read"].Int(), 2);
  // The stored records join to "Hello\rworld\r\nagain". Each line end becomes one line feed, and
  // the last line gets one although the base has none there.
  EXPECT_EQ(messages[0]["text"].Str(), "Hello\nworld\nagain\n");

  // No message has number 3. The command line itself is well formed, so this ends with 1 and not
  // with the usage code 64.
  const fx::RunResult missing = List({"--text", "3"});
  EXPECT_TRUE(missing.Exited(1)) << missing;
}

// Usage errors go to standard error with exit code 64, never to the output
// a script reads; getopt_long's forms of an option are all understood.
TEST(CheckCommandLineTest, MistakesExitWithUsageOnStandardError) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(SoundBase(), dir.path());
  // The board rows cover a word, a number just past one byte, a list with one bad entry and a
  // missing value; a single bad entry rejects the whole list. The row with "--" shows that it ends
  // the options but does not lift the limit of one directory.
  const struct {
    std::vector<std::string> args;
    const char* says;  // in the first line of standard error
  } cases[] = {
      {{"list", "--board", "x"}, "--board needs a board number"},
      {{"list", "--board", "256"}, "--board needs a board number"},
      {{"list", "--board=1,x"}, "--board needs a board number"},
      {{"list", "--board"}, "--board needs a board number"},
      {{"--summary"}, "belong to the list command"},
      {{"check", "--text", "4"}, "belong to the list command"},
      {{"list", "--text"}, "--text needs a message number"},
      {{"list", "--text=seven"}, "--text needs a message number"},
      {{"list", "--text", "4", "--summary"}, "cannot be combined"},
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--cp437=1", "list"}, "--cp437 takes no value"},
      {{"one", "two"}, "more than one directory given: two"},
      {{"list", "--", "one", "two"}, "more than one directory given: two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const fx::RunResult run = RunCheck(layout, c.args);
    EXPECT_TRUE(run.Exited(64)) << run;
    EXPECT_EQ(run.out, "") << run;
    // The message comes first and the usage text after it. Searching for c.says in the first line
    // alone keeps an option name in the usage text from satisfying the check by accident.
    EXPECT_EQ(run.err.rfind("drovane-check: ", 0), 0u) << run;
    EXPECT_NE(run.err.substr(0, run.err.find('\n')).find(c.says), std::string::npos) << run;
    EXPECT_NE(run.err.find("\nUsage: drovane-check"), std::string::npos) << run;
  }
}

TEST(CheckCommandLineTest, HelpAndVersionOnStandardOutput) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(SoundBase(), dir.path());
  // "--he" is accepted as an unambiguous abbreviation, as getopt_long allows. Help that was asked
  // for is a success: it goes to standard output with exit code 0, and standard error stays empty.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-?"}, {"list", "--help"}, {"--he"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fx::RunResult run = RunCheck(layout, args);
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out.rfind("Usage: drovane-check", 0), 0u) << run;
    EXPECT_NE(run.out.find("--cp437"), std::string::npos) << run;
    EXPECT_EQ(run.err, "") << run;
  }
  const fx::RunResult version = RunCheck(layout, {"--version"});
  EXPECT_TRUE(version.Exited(0)) << version;
  EXPECT_EQ(version.out, std::string("drovane-check ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
}

// The same listing whichever way the options are written: "--name value",
// "--name=value", options before or after the command and the directory,
// and "--" before a directory whose name starts with a dash.
TEST(CheckCommandLineTest, OptionFormsAndTheEndOfOptions) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(SoundBase(), dir.path());
  const fs::path dashed = layout.work_dir / "-base";
  // From here on layout.msg_path no longer leads to the base. The rows use names relative to the
  // work directory, which is where the program runs.
  fs::rename(layout.msg_dir, dashed);
  // "-base" needs "--" in front, while "./-base" does not start with a dash and works anywhere.
  // "--boa" is a shortened "--board". Comparing the listed numbers proves that the option took
  // effect as well as being accepted.
  const struct {
    std::vector<std::string> args;
    std::vector<int> numbers;
  } cases[] = {
      {{"list", "--", "-base"}, {1, 2, 4, 5, 7, 8}},         {{"list", "--board", "1", "--", "-base"}, {1, 4, 8}},
      {{"list", "--board=1", "./-base"}, {1, 4, 8}},         {{"--board=1", "list", "./-base"}, {1, 4, 8}},
      {{"list", "./-base", "--board", "1,3"}, {1, 4, 5, 8}}, {{"list", "--boa=2", "./-base"}, {2, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const fx::RunResult run = RunCheck(layout, c.args);
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(ListedNumbers(run.out), c.numbers) << run.out;
  }
  // Without "--" the directory is taken for options.
  const fx::RunResult unknown = RunCheck(layout, {"list", "-base"});
  EXPECT_TRUE(unknown.Exited(64)) << unknown;
  // A value after "=" that is JSON-significant still means the directory.
  const fx::RunResult json = RunCheck(layout, {"--json", "--", "-base"});
  ASSERT_TRUE(json.Exited(0)) << json;
  EXPECT_TRUE(fx::ParseJson(json.out)["sound"].Bool()) << json.out;
}

// Control bytes of the base, as an escape sequence in a subject can carry
// them: each shown as the glyph code page 437 has for it in UTF-8, as '.' in
// every other character set, NUL as a space in all; never raw.
struct GlyphCase {
  unsigned char byte;
  const char* utf8;
};

// Serves as input and as expectation: HostileBase builds a subject from the bytes, and the
// encoding test builds the expected line from the same rows in the same order. A row added here is
// therefore tested without further changes.
constexpr GlyphCase kGlyphs[] = {
    {0x00, " "}, {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x04, "♦"}, {0x05, "♣"}, {0x06, "♠"}, {0x07, "•"}, {0x08, "◘"},
    {0x09, "○"}, {0x0A, "◙"}, {0x0B, "♂"}, {0x0C, "♀"}, {0x0D, "♪"}, {0x0E, "♫"}, {0x0F, "☼"}, {0x10, "►"}, {0x11, "◄"},
    {0x12, "↕"}, {0x13, "‼"}, {0x14, "¶"}, {0x15, "§"}, {0x16, "▬"}, {0x17, "↨"}, {0x18, "↑"}, {0x19, "↓"}, {0x1A, "→"},
    {0x1B, "←"}, {0x1C, "∟"}, {0x1D, "↔"}, {0x1E, "▲"}, {0x1F, "▼"}, {0x7F, "⌂"},
};

// Every byte but the line feeds that end lines is printable: no C0 control
// byte and no DEL reaches the terminal or the pipe.
std::string RawControlBytes(const std::string& out) {
  // Collects the offending bytes as decimal numbers, so a failure shows "27 " instead of sending
  // the escape to the terminal. An empty result means none were found.
  std::string found;
  for (const char ch : out) {
    // Where char is signed, a byte such as 0x94 is negative and would count as below 0x20. The
    // cast keeps code page 437 letters and the bytes of UTF-8 sequences out of the result.
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && b != '\n') || b == 0x7F) found += std::to_string(b) + " ";
  }
  return found;
}

// One message whose every field for people carries control bytes: an
// escape sequence that would colour the screen, one that would retitle the
// window and a bell, and a code page 437 "ö"; a board name with an escape.
constexpr char kHostile[] = "\x1b[1;31mHOT\x1b[0m \x1b]0;pwned\x07 J\x94rgen";
constexpr char kHostileUtf8[] = "←[1;31mHOT←[0m ←]0;pwned• Jörgen";
constexpr char kHostileCp437[] = ".[1;31mHOT.[0m .]0;pwned. J\x94rgen";
constexpr char kHostileLatin1[] = ".[1;31mHOT.[0m .]0;pwned. J\xF6rgen";
constexpr char kHostileAscii[] = ".[1;31mHOT.[0m .]0;pwned. J?rgen";

fx::Description HostileBase() {
  fx::Description d;
  d.boards = {{.number = 1, .name = std::string("Sysop \x1b[5mnews")}};
  std::string all_controls;
  // Appended byte by byte because the first one is NUL, at which a string made from a plain
  // literal would end.
  for (const GlyphCase& g : kGlyphs) all_controls += static_cast<char>(g.byte);
  // The carriage return and line feed in the addressee sit in a header field, where they must be
  // shown as characters. In the text they end lines, while the bell and the tab there are still
  // shown.
  d.messages = {
      {.num = 1,
       .board = 1,
       .from = "Ann\x1b[2J",
       .to = "Bob\r\nBrandt",
       .subject = kHostile,
       .text = {"Hello \x1b[31mred\x1b[0m\r", "bell\x07 and tab\there\r"}},
      {.num = 2, .board = 1, .subject = all_controls},
  };
  return d;
}

// The character set text for people is written in.
enum class Shown { kUtf8, kLatin1, kLatin9, kAscii, kCp437 };

// Windows writes its console in UTF-16 from code page 437 and never takes a
// character set from the locale variables: there everything but UTF-8 is
// the base's own bytes.
Shown OnThisSystem(Shown shown) {
#ifdef _WIN32
  return shown == Shown::kUtf8 ? shown : Shown::kCp437;
#else
  return shown;
#endif
}

struct LocaleCase {
  const char* name;
  std::map<std::string, std::string> env;
  std::vector<std::string> options;  // before the command's own arguments
  Shown shown;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class CheckTextEncodingTest : public ::testing::TestWithParam<LocaleCase> {};

// The line "Subject: ..." of a --text listing.
std::string SubjectLine(const std::string& out) {
  const auto at = out.find("\nSubject: ");
  if (at == std::string::npos) return "(no subject line)";
  // Ten is the length of "\nSubject: " with its line feed. The subject's own line feed byte cannot
  // cut the result short, since the tool must print it as a glyph or a dot.
  const auto start = at + 10;
  return out.substr(start, out.find('\n', start) - start);
}

TEST_P(CheckTextEncodingTest, ControlBytesAreShownAndTheLocaleChoosesTheEncoding) {
  const LocaleCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(HostileBase(), dir.path());
  // A names record that differs from its header, so that the check quotes
  // a name of the base too.
  EditRecords<MsgToIdxRecord>(layout.MsgFile("MSGTOIDX.BBS"), [](auto& r) { r[0].Assign("Eve\x1b[8m"); });
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), c.options.begin(), c.options.end());
    args.push_back(layout.msg_path);
    return fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(layout, c.env));
  };
  const std::map<std::string, std::vector<std::string>> commands = {
      {"list", {"list"}},
      {"summary", {"list", "--summary"}},
      {"text 1", {"list", "--text", "1"}},
      {"text 2", {"list", "--text", "2"}},
      {"check", {"check"}},
  };
  std::map<std::string, fx::RunResult> out;
  for (const auto& [name, args] : commands) {
    out[name] = run(args);
    EXPECT_TRUE(out[name].Exited(name == "check" ? 1 : 0)) << name << "\n" << out[name];
    EXPECT_EQ(RawControlBytes(out[name].out), "") << name << "\n" << out[name].out;
  }

  const Shown shown = OnThisSystem(c.shown);
  const bool utf8 = shown == Shown::kUtf8;
  std::string all_controls;
  for (const GlyphCase& g : kGlyphs) {
    all_controls += utf8 ? std::string(g.utf8) : g.byte == 0 ? std::string(" ") : std::string(".");
  }
  // The code page 437 "ö" as the character set has it.
  const std::map<Shown, std::string> hostile_of = {{Shown::kUtf8, kHostileUtf8},
                                                   {Shown::kLatin1, kHostileLatin1},
                                                   {Shown::kLatin9, kHostileLatin1},
                                                   {Shown::kAscii, kHostileAscii},
                                                   {Shown::kCp437, kHostileCp437}};
  const std::string& hostile = hostile_of.at(shown);
  EXPECT_EQ(SubjectLine(out["text 1"].out), hostile);
  EXPECT_EQ(SubjectLine(out["text 2"].out), all_controls);
  const std::string& list = out["list"].out;
  EXPECT_NE(list.find(hostile + "\n"), std::string::npos) << list;
  EXPECT_NE(list.find(" " + all_controls + "\n"), std::string::npos) << list;
  EXPECT_NE(list.find(utf8 ? "Ann←[2J" : "Ann.[2J"), std::string::npos) << list;
  EXPECT_NE(list.find(utf8 ? "Bob♪◙Brandt" : "Bob..Brandt"), std::string::npos) << list;
  EXPECT_NE(out["summary"].out.find(utf8 ? "Sysop ←[5mnews" : "Sysop .[5mnews"), std::string::npos)
      << out["summary"].out;
  // A message's own line ends still end lines; its other control bytes show.
  EXPECT_NE(out["text 1"].out.find(utf8 ? "\n\nHello ←[31mred←[0m\nbell• and tab○here\n"
                                        : "\n\nHello .[31mred.[0m\nbell. and tab.here\n"),
            std::string::npos)
      << out["text 1"].out;
  EXPECT_NE(out["check"].out.find(utf8 ? "Eve←[8m" : "Eve.[8m"), std::string::npos) << out["check"].out;
  // Nothing but ASCII in the single-byte sets except the base's own "ö".
  if (!utf8) {
    EXPECT_EQ(list.find('\xC3'), std::string::npos) << list;
  }

  // JSON is UTF-8 whatever the locale, control bytes escaped.
  const fx::RunResult json = run({"list", "--text", "1", "--json"});
  ASSERT_TRUE(json.Exited(0)) << json;
  EXPECT_EQ(RawControlBytes(json.out), "") << json.out;
  const fx::Json message = fx::ParseJson(json.out)["messages"][0];
  EXPECT_EQ(message["subject"].Str(), "\x1b[1;31mHOT\x1b[0m \x1b]0;pwned\x07 J\xC3\xB6rgen");
  EXPECT_EQ(message["to"].Str(), "Bob\r\nBrandt");
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CheckTextEncodingTest,
    ::testing::Values(
        LocaleCase{"NoLocale", {}, {}, Shown::kAscii}, LocaleCase{"LangCUtf8", {{"LANG", "C.UTF-8"}}, {}, Shown::kUtf8},
        LocaleCase{"LangLowerUtf8", {{"LANG", "en_US.utf8"}}, {}, Shown::kUtf8},
        LocaleCase{"CtypeWithModifier", {{"LC_CTYPE", "de_DE.UTF-8@euro"}}, {}, Shown::kUtf8},
        LocaleCase{"LangLatin1", {{"LANG", "de_DE.ISO-8859-1"}}, {}, Shown::kLatin1},
        LocaleCase{"LangWithoutCodeset", {{"LANG", "de_DE"}}, {}, Shown::kAscii},
        LocaleCase{"LcAllCOverridesLang", {{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}, Shown::kAscii},
        LocaleCase{"LcAllUtf8OverridesCtype", {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "C"}}, {}, Shown::kUtf8},
        LocaleCase{"EmptyLcAllIsSkipped", {{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "C"}}, {}, Shown::kUtf8},
        LocaleCase{"CtypePosixOverridesLang", {{"LC_CTYPE", "POSIX"}, {"LANG", "C.UTF-8"}}, {}, Shown::kAscii},
        LocaleCase{"Cp437OptionOverridesTheLocale", {{"LANG", "C.UTF-8"}}, {"--cp437"}, Shown::kCp437}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

// One character of code page 437 and what each character set shows for it.
// The bytes 0x80 to 0x9F are letters in code page 437 but the 8-bit forms
// of the terminal's controls in ISO 8859 (0x9B CSI, 0x9D OSC): there they
// must arrive as the characters they are, or as '?' where the set lacks
// them, never as the same bytes. Only code page 437 output keeps them.
struct CharCase {
  const char* what;
  std::string_view cp437;  // in the subject
  std::string_view utf8;
  std::string_view latin1;
  std::string_view latin9;
  std::string_view ascii;
  std::string_view raw;
};

const CharCase kChars[] = {
    {"CSI is a cent sign",
     "\x9B"
     "31m",
     "¢31m",
     "\xA2"
     "31m",
     "\xA2"
     "31m",
     "?31m",
     "\x9B"
     "31m"},
    {"OSC is a yen sign",
     "\x9D"
     "0;x",
     "¥0;x",
     "\xA5"
     "0;x",
     "\xA5"
     "0;x",
     "?0;x",
     "\x9D"
     "0;x"},
    {"escape", "\x1B[2J", "←[2J", ".[2J", ".[2J", ".[2J", ".[2J"},
    {"NUL", std::string_view("\0", 1), " ", " ", " ", " ", " "},
    {"delete", "\x7F", "⌂", ".", ".", ".", "."},
    {"e acute", "\x82", "é", "\xE9", "\xE9", "?", "\x82"},
    {"C cedilla", "\x80", "Ç", "\xC7", "\xC7", "?", "\x80"},
    {"f with hook, not in Latin-1", "\x9F", "ƒ", "?", "?", "?", "\x9F"},
    {"box drawing", "\xC4\xB3", "─│", "??", "??", "??", "\xC4\xB3"},
    {"one half, not in Latin-9", "\xAB", "½", "\xBD", "?", "?", "\xAB"},
    {"sharp s", "\xE1", "ß", "\xDF", "\xDF", "?", "\xE1"},
    {"no-break space", "\xFF", "\xC2\xA0", "\xA0", "\xA0", "?", "\xFF"},
    {"ASCII", "Az~", "Az~", "Az~", "Az~", "Az~", "Az~"},
};

std::string_view ShownAs(const CharCase& c, Shown shown) {
  switch (shown) {
    case Shown::kUtf8:
      return c.utf8;
    case Shown::kLatin1:
      return c.latin1;
    case Shown::kLatin9:
      return c.latin9;
    case Shown::kAscii:
      return c.ascii;
    case Shown::kCp437:
      break;
  }
  return c.raw;
}

// The C1 controls a terminal would act on: the bytes 0x80 to 0x9F of a
// single-byte set, or U+0080 to U+009F in UTF-8.
std::string RawC1Controls(const std::string& out, bool utf8) {
  std::string found;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    const auto next = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
    if (utf8 ? b == 0xC2 && next >= 0x80 && next <= 0x9F : b >= 0x80 && b <= 0x9F) {
      found += std::to_string(utf8 ? next : b) + " ";
    }
  }
  return found;
}

std::vector<std::string> SplitOn(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (const char ch : text) {
    if (ch == separator) {
      parts.emplace_back();
    } else {
      parts.back() += ch;
    }
  }
  return parts;
}

class CheckCharsetTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(CheckCharsetTest, EachCharacterInTheSetOfTheLocale) {
  const LocaleCase& c = GetParam();
  const Shown shown = OnThisSystem(c.shown);
  std::string subject;
  std::string expected;
  for (const CharCase& ch : kChars) {
    if (!subject.empty()) {
      subject += '|';
      expected += '|';
    }
    subject += ch.cp437;
    expected += ShownAs(ch, shown);
  }
  fx::TempDir dir;
  fx::Description d;
  d.boards = {{.number = 1}};
  d.messages = {{.num = 1, .board = 1, .subject = subject}};
  const fx::Layout layout = fx::Build(d, dir.path());
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), c.options.begin(), c.options.end());
    args.push_back(layout.msg_path);
    const fx::RunResult result = fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(layout, c.env));
    EXPECT_TRUE(result.Exited(0)) << result;
    EXPECT_EQ(RawControlBytes(result.out), "") << result.out;
    if (shown != Shown::kCp437) {
      EXPECT_EQ(RawC1Controls(result.out, shown == Shown::kUtf8), "") << result.out;
    }
    return result.out;
  };

  const std::string text = run({"list", "--text", "1"});
  const std::vector<std::string> parts = SplitOn(SubjectLine(text), '|');
  ASSERT_EQ(parts.size(), std::size(kChars)) << text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i], ShownAs(kChars[i], shown)) << kChars[i].what;
  }
  const std::string list = run({"list"});
  EXPECT_NE(list.find(" " + expected + "\n"), std::string::npos) << list;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, CheckCharsetTest,
    ::testing::Values(
        LocaleCase{"NoLocale", {}, {}, Shown::kAscii}, LocaleCase{"LangC", {{"LANG", "C"}}, {}, Shown::kAscii},
        LocaleCase{"LcAllPosixOverridesLatin1", {{"LC_ALL", "POSIX"}, {"LANG", "de_DE.ISO-8859-1"}}, {}, Shown::kAscii},
        LocaleCase{"LangLatin1", {{"LANG", "de_DE.ISO-8859-1"}}, {}, Shown::kLatin1},
        LocaleCase{"CtypeLatin1Lower", {{"LC_CTYPE", "fr_FR.iso88591"}, {"LANG", "C.UTF-8"}}, {}, Shown::kLatin1},
        LocaleCase{"LangLatin9WithModifier", {{"LANG", "fr_FR.ISO-8859-15@euro"}}, {}, Shown::kLatin9},
        LocaleCase{"LangUnknownCodeset", {{"LANG", "ru_RU.KOI8-R"}}, {}, Shown::kAscii},
        LocaleCase{"LangCp437Codeset", {{"LANG", "en_US.CP437"}}, {}, Shown::kCp437},
        LocaleCase{"LangUtf8", {{"LANG", "en_US.UTF-8"}}, {}, Shown::kUtf8},
        LocaleCase{"Cp437OptionOverridesLatin1", {{"LANG", "de_DE.ISO-8859-1"}}, {"--cp437"}, Shown::kCp437}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovane
