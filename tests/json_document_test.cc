// The JSON documents of the programs have one shape: drovane-check's
// commands and drovane --json open with "format", "command" and "base",
// and a name is of one kind in every document. drovane -P or -I with --json
// writes one such document on standard output instead of its lines: what
// the run did, with the figures its lines and its log give, the log as
// without --json, a failure's exit code and standard-error line as they
// were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "platform/terminal.h"
#include "support/directory_snapshot.h"
#include "support/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr const char* kBaseFiles[] = {names::kMsgHdr,  names::kMsgTxt,   names::kMsgIdx, names::kMsgToIdx,
                                      names::kMsgInfo, names::kLastRead, names::kUsers};

// A board that a pack with -R -DEL changes on every board: deleted,
// expired, cross-linked and invalid headers, boards past their KeepCnt.
fx::Description Board(unsigned seed) {
  fx::RandomOptions options;
  options.messages = 150;
  options.boards = 6;
  options.users = 5;
  options.deleted_pct = 12;
  options.expired_pct = 20;
  options.cross_linked_pct = 5;
  options.bad_header_pct = 5;
  fx::Description d = fx::RandomBoard(seed, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

fx::RunResult RunCheck(const fx::Layout& board, const std::vector<std::string>& args) {
  return fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(board));
}

// The bytes of the base's seven files.
std::int64_t BaseBytes(const fx::Layout& board) {
  std::int64_t bytes = 0;
  for (const char* name : kBaseFiles) {
    const fs::path file = board.MsgFile(name);
    if (fs::exists(file)) bytes += static_cast<std::int64_t>(fs::file_size(file));
  }
  return bytes;
}

// The figure of a classic status line "■ TEXT N", or -1 without one.
std::int64_t ClassicFigure(const std::string& out, const std::string& text) {
  const std::string lead = "\xFE " + text;
  const auto at = out.find(lead);
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + lead.size()));
}

// The log without its time stamps and the run time, which differ from run
// to run.
std::vector<std::string> LogLines(const fx::Layout& board) {
  const std::vector<std::uint8_t> bytes = fx::ReadBytes(board.work_dir / "drovane.log");
  std::vector<std::string> lines;
  std::string line;
  for (const std::uint8_t b : bytes) {
    if (b != '\n') {
      line += static_cast<char>(b);
      continue;
    }
    // The stamp of a line goes: the two runs need not share a second.
    static const std::regex kStamp("^> [0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+  ");
    line = std::regex_replace(line, kStamp, "");
    if (line.find("RunTime:") == std::string::npos) lines.push_back(line);
    line.clear();
  }
  lines.push_back(line);
  return lines;
}

// The headers of the board's header file per board: entry b for board b,
// entry 0 for the invalid boards.
std::vector<std::int64_t> HeadersPerBoard(const std::vector<HdrRecord>& headers) {
  std::vector<std::int64_t> count(kBoardCount + 1, 0);
  for (const HdrRecord& h : headers) ++count[IsValidBoard(h.Board) ? h.Board : 0];
  return count;
}

// The name of every member, at any depth, with the kinds of value it has
// had; null is no kind of its own (a figure not known).
void CollectKinds(const fx::Json& value, const std::string& where,
                  std::map<std::string, std::map<fx::Json::Kind, std::string>>& kinds) {
  if (value.kind() == fx::Json::Kind::kArray) {
    for (const fx::Json& item : value.Items()) CollectKinds(item, where, kinds);
  }
  if (value.kind() != fx::Json::Kind::kObject) return;
  for (const auto& [name, member] : value.Members()) {
    if (!member.IsNull()) kinds[name].emplace(member.kind(), where);
    CollectKinds(member, where, kinds);
  }
}

struct CommandCase {
  const char* name;
  bool drovane;  // else drovane-check
  std::vector<std::string> args;
  const char* command;  // what the document says
  int exit_code;
  // The headers its totals count: the board's before the pack, or the
  // kept ones after it.
  bool after_pack;
};

// Every command's document opens with the same three members, holds its
// counts in "totals" as integers, and no name is a count in one document
// and a list (or anything else) in another.
TEST(JsonShape, EveryCommandOpensAlikeAndGivesEachNameOneKind) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(11), dir.path() / "board");
  const std::string number = std::to_string(board.headers[3].MsgNum.Get());
  const std::vector<CommandCase> cases = {
      {"check", false, {"--json"}, "check", 1, false},
      {"list", false, {"list", "--json"}, "list", 0, false},
      {"list --summary", false, {"list", "--summary", "--json"}, "list", 0, false},
      {"list --text", false, {"list", "--text", number, "--json"}, "list", 0, false},
      {"preview", false, {"preview", "-R", "-DEL", "--json"}, "preview", 0, false},
      {"export --jsonl", false, {"export", "--jsonl"}, "export", 0, false},
      {"drovane -DRY", true, {"-P", "-R", "-DEL", "-DRY", "--json"}, "pack", 0, false},
      {"drovane -P", true, {"-P", "-R", "-DEL", "--json"}, "pack", 0, false},
      {"drovane -I", true, {"-I", "--json"}, "index", 0, true},
      {"check after the pack", false, {"--json"}, "check", 0, true},
  };
  const std::int64_t headers_before = static_cast<std::int64_t>(board.headers.size());
  std::optional<std::int64_t> kept;
  std::optional<std::string> base;
  std::map<std::string, std::map<fx::Json::Kind, std::string>> kinds;
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fx::RunResult run = c.drovane ? fx::RunDrovane(board, c.args) : RunCheck(board, c.args);
    ASSERT_TRUE(run.Exited(c.exit_code)) << run;
    EXPECT_EQ(run.err, "") << run;
    // The export writes a document per message: its first stands for all.
    const std::string text = c.args[0] == "export" ? run.out.substr(0, run.out.find('\n') + 1) : run.out;
    const fx::Json doc = fx::ParseJson(text);
    ASSERT_GE(doc.size(), 3u) << text;
    const auto& members = doc.Members();
    EXPECT_EQ(members[0].first, "format");
    EXPECT_EQ(members[1].first, "command");
    EXPECT_EQ(members[2].first, "base");
    EXPECT_EQ(doc["format"].Int(), 1);
    EXPECT_EQ(doc["command"].Str(), c.command);
    // The base is found the same way by both programs.
    if (!base) base = doc["base"].Str();
    EXPECT_EQ(doc["base"].Str(), *base);
    if (doc.Has("totals")) {
      for (const auto& [name, figure] : doc["totals"].Members()) EXPECT_NO_THROW(figure.Int()) << name;
      const std::int64_t headers = doc["totals"]["headers"].Int();
      if (c.after_pack) {
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(headers, *kept);
      } else {
        EXPECT_EQ(headers, headers_before);
      }
      if (c.args[0] == "-P" && !kept) kept = doc["totals"]["kept"].Int();
    } else {
      EXPECT_EQ(c.args[0], "export") << "only an export's messages have no totals";
    }
    CollectKinds(doc, c.name, kinds);
  }
  for (const auto& [name, seen] : kinds) {
    EXPECT_EQ(seen.size(), 1u) << "\"" << name << "\" is of " << seen.size() << " kinds, in " << seen.begin()->second
                               << " and " << seen.rbegin()->second;
  }
  // The names a script counts on.
  for (const char* name : {"totals", "headers", "text_records", "dropped", "kept", "messages", "boards"}) {
    EXPECT_TRUE(kinds.count(name)) << name;
  }
  EXPECT_EQ(kinds["messages"].begin()->first, fx::Json::Kind::kArray);
  EXPECT_EQ(kinds["dropped"].begin()->first, fx::Json::Kind::kNumber);
}

struct PackCase {
  const char* name;
  std::vector<std::string> switches;
  const char* mode;
};

const PackCase kPackCases[] = {
    {"Normal", {"-P", "-R", "-DEL", "-LOG"}, "normal"},
    {"InPlace", {"-P", "-R", "-DEL", "-W", "-LOG"}, "in place"},
    {"NoRenumber", {"-P", "-C", "-LOG"}, "normal"},
};

void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class DrovaneJsonPack : public ::testing::TestWithParam<PackCase> {};

// Two copies of a board, packed with and without --json: the same base and
// the same log, the classic lines' totals in the document, the board report
// as the packed header file counts it, and the bytes the base lost.
TEST_P(DrovaneJsonPack, SaysWhatTheLinesSayAndChangesNothingElse) {
  const PackCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout lines_board = fx::Build(Board(5), dir.path() / "lines");
  const fx::Layout json_board = fx::Build(Board(5), dir.path() / "json");
  const std::int64_t bytes_before = BaseBytes(json_board);

  const fx::RunResult lines = fx::RunDrovane(lines_board, c.switches);
  ASSERT_TRUE(lines.Exited(0)) << lines;
  std::vector<std::string> args = c.switches;
  args.emplace_back("--json");
  const fx::RunResult json = fx::RunDrovane(json_board, args);
  ASSERT_TRUE(json.Exited(0)) << json;
  EXPECT_EQ(json.err, "");
  // Standard output is the document and nothing else.
  const fx::Json doc = fx::ParseJson(json.out);

  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(json_board.msg_dir), fx::SnapshotOf(lines_board.msg_dir)));
  EXPECT_EQ(LogLines(json_board), LogLines(lines_board));

  EXPECT_EQ(doc["command"].Str(), "pack");
  EXPECT_EQ(doc["result"].Str(), "packed");
  EXPECT_EQ(doc["exit_code"].Int(), 0);
  EXPECT_FALSE(doc["dry_run"].Bool());
  EXPECT_EQ(doc["mode"].Str(), c.mode);
  const fx::Json& totals = doc["totals"];
  EXPECT_EQ(totals["headers"].Int(), ClassicFigure(lines.out, "Total Messages = "));
  EXPECT_EQ(totals["dropped"].Int(), ClassicFigure(lines.out, "Total Deleted  = "));
  EXPECT_EQ(totals["kept"].Int(), ClassicFigure(lines.out, "Total to Pack  = "));

  const std::vector<std::int64_t> before = HeadersPerBoard(json_board.headers);
  const std::vector<std::int64_t> after =
      HeadersPerBoard(fx::ReadRecords<HdrRecord>(json_board.MsgFile(names::kMsgHdr)));
  EXPECT_EQ(totals["dropped_on_invalid_boards"].Int(), before[0]);
  EXPECT_GT(before[0], 0) << "the board has headers on invalid boards";
  std::vector<std::int64_t> listed;
  for (const fx::Json& row : doc["boards"].Items()) {
    const std::int64_t b = row["board"].Int();
    SCOPED_TRACE("board " + std::to_string(b));
    ASSERT_TRUE(IsValidBoard(static_cast<int>(b)));
    listed.push_back(b);
    const auto i = static_cast<std::size_t>(b);
    EXPECT_EQ(row["kept"].Int(), after[i]);
    EXPECT_EQ(row["dropped"].Int(), before[i] - after[i]);
    EXPECT_EQ(row["name"].Str(), platform::Cp437ToUtf8(fx::Text(json_board.boards[i - 1].Name)));
  }
  // The rows of the board report: every board that lost headers, in order.
  std::vector<std::int64_t> losing;
  for (int b = 1; b <= kBoardCount; ++b) {
    if (before[static_cast<std::size_t>(b)] > after[static_cast<std::size_t>(b)]) losing.push_back(b);
  }
  EXPECT_EQ(listed, losing);
  EXPECT_FALSE(losing.empty());
  EXPECT_EQ(doc["bytes_freed"].Int(), bytes_before - BaseBytes(json_board));
  EXPECT_GT(doc["bytes_freed"].Int(), 0);
  EXPECT_FALSE(doc.Has("error"));
}

INSTANTIATE_TEST_SUITE_P(Modes, DrovaneJsonPack, ::testing::ValuesIn(kPackCases),
                         [](const ::testing::TestParamInfo<PackCase>& info) { return info.param.name; });

// A dry run's document has the figures of the pack that follows it and
// changes nothing; a second pack has nothing to pack, and the index
// rebuild counts the headers it indexed.
TEST(DrovaneJson, DryRunNothingToPackAndIndex) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(8), dir.path() / "board");
  const fx::DirectorySnapshot untouched = fx::SnapshotOf(board.msg_dir, {.times = true});

  const fx::RunResult dry = fx::RunDrovane(board, {"-P", "-R", "-DEL", "-DRY", "--json"});
  ASSERT_TRUE(dry.Exited(0)) << dry;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir, {.times = true}), untouched));
  const fx::Json look = fx::ParseJson(dry.out);
  EXPECT_EQ(look["result"].Str(), "dry run");
  EXPECT_TRUE(look["dry_run"].Bool());
  EXPECT_EQ(look["mode"].Str(), "normal");
  EXPECT_TRUE(look["bytes_freed"].IsNull()) << "a dry run frees nothing it could count";

  const fx::RunResult pack = fx::RunDrovane(board, {"-P", "-R", "-DEL", "--json"});
  ASSERT_TRUE(pack.Exited(0)) << pack;
  const fx::Json packed = fx::ParseJson(pack.out);
  EXPECT_EQ(packed["result"].Str(), "packed");
  for (const char* name : {"headers", "dropped", "kept", "dropped_on_invalid_boards"}) {
    EXPECT_EQ(look["totals"][name].Int(), packed["totals"][name].Int()) << name;
  }
  ASSERT_EQ(look["boards"].size(), packed["boards"].size());
  for (std::size_t i = 0; i < look["boards"].size(); ++i) {
    for (const char* name : {"board", "dropped", "kept"}) {
      EXPECT_EQ(look["boards"][i][name].Int(), packed["boards"][i][name].Int()) << name;
    }
    EXPECT_EQ(look["boards"][i]["name"].Str(), packed["boards"][i]["name"].Str());
  }
  const std::int64_t kept = packed["totals"]["kept"].Int();

  const fx::RunResult again = fx::RunDrovane(board, {"-P", "--json"});
  ASSERT_TRUE(again.Exited(0)) << again;
  const fx::Json nothing = fx::ParseJson(again.out);
  EXPECT_EQ(nothing["result"].Str(), "nothing to pack");
  EXPECT_EQ(nothing["totals"]["headers"].Int(), kept);
  EXPECT_EQ(nothing["totals"]["dropped"].Int(), 0);
  EXPECT_EQ(nothing["totals"]["kept"].Int(), kept);
  EXPECT_EQ(nothing["boards"].size(), 0u);
  EXPECT_EQ(nothing["bytes_freed"].Int(), 0);

  const fx::RunResult index = fx::RunDrovane(board, {"-I", "--json"});
  ASSERT_TRUE(index.Exited(0)) << index;
  const fx::Json indexed = fx::ParseJson(index.out);
  EXPECT_EQ(indexed["command"].Str(), "index");
  EXPECT_EQ(indexed["result"].Str(), "indexed");
  EXPECT_EQ(indexed["totals"]["headers"].Int(), kept);
  EXPECT_FALSE(indexed.Has("mode"));
  EXPECT_FALSE(indexed.Has("boards"));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(const fx::Layout&)> damage;
  std::map<std::string, std::string> env;
  int exit_code;
  int error_code;
  const char* file;  // in the error's file, or nullptr for none
  bool base_known;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases = {
      {"TextFileMissing",
       {"-P", "-R"},
       [](const fx::Layout& b) { fs::remove(b.MsgFile(names::kMsgTxt)); },
       {},
       2,
       2,
       names::kMsgTxt,
       true},
      {"HeaderFileMissingForIndex",
       {"-I"},
       [](const fx::Layout& b) { fs::remove(b.MsgFile(names::kMsgHdr)); },
       {},
       2,
       2,
       names::kMsgHdr,
       true},
      {"NoConfiguration",
       {"-P"},
       [](const fx::Layout& b) {
         fs::remove(b.SysFile(names::kMorvaCfg));
         fs::remove(b.WorkFile(names::kMorvaCfg));
       },
       {},
       2,
       2,
       names::kMorvaCfg,
       false},
  };
#ifndef _WIN32
  // A drive letter that stands for no directory: the free-space test fails
  // with exit code 1, which is no error number.
  cases.push_back({"UndefinedDrive", {"-P"}, nullptr, {{"MORVA_MSGPATH", "Q:\\MSG\\"}}, 1, 1, "Q:", true});
#endif
  return cases;
}

class DrovaneJsonFailure : public ::testing::TestWithParam<FailureCase> {};

// A failure ends with its exit code and its line on standard error as
// without --json; standard output is the document, which names the error.
TEST_P(DrovaneJsonFailure, KeepsItsExitCodeAndItsDiagnostic) {
  const FailureCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(3), dir.path() / "board");
  if (c.damage) c.damage(board);
  const fx::RunResult lines = fx::RunDrovane(board, c.args, c.env);
  ASSERT_TRUE(lines.Exited(c.exit_code)) << lines;
  std::vector<std::string> args = c.args;
  args.emplace_back("--json");
  const fx::RunResult json = fx::RunDrovane(board, args, c.env);
  ASSERT_TRUE(json.Exited(c.exit_code)) << json;
  EXPECT_EQ(json.err, lines.err);
  EXPECT_FALSE(json.err.empty());
  const fx::Json doc = fx::ParseJson(json.out);
  EXPECT_EQ(doc["result"].Str(), "failed");
  EXPECT_EQ(doc["exit_code"].Int(), c.exit_code);
  EXPECT_EQ(doc["base"].IsNull(), !c.base_known) << json.out;
  EXPECT_EQ(doc["error"]["code"].Int(), c.error_code);
  EXPECT_NE(doc["error"]["file"].Str().find(c.file), std::string::npos) << json.out;
  EXPECT_FALSE(doc["error"]["message"].Str().empty());
  EXPECT_TRUE(doc["totals"].IsNull()) << json.out;
  // A failed run freed nothing: 0 once the job measured the base, else
  // not known.
  if (!doc["bytes_freed"].IsNull()) {
    EXPECT_EQ(doc["bytes_freed"].Int(), 0) << json.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrovaneJsonFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// --json changes only a run that does a job: the help screen and the
// version stay as they are.
TEST(DrovaneJson, HelpAndVersionStayLines) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(2), dir.path() / "board");
  const struct {
    std::vector<std::string> plain, json;
  } cases[] = {
      {{"--version"}, {"--version", "--json"}},
      {{"-P", "-?"}, {"-P", "-?", "--json"}},
      {{"-R"}, {"-R", "--json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json[0]);
    const fx::RunResult plain = fx::RunDrovane(board, c.plain);
    const fx::RunResult json = fx::RunDrovane(board, c.json);
    EXPECT_TRUE(json.Exited(plain.exit_code)) << json;
    EXPECT_FALSE(plain.out.empty());
    EXPECT_EQ(json.out, plain.out);
  }
}

}  // namespace
}  // namespace drovane
