// drovane-check export against a built base: the mbox read back by a mail
// library gives every header and text as the base holds them, quoting keeps
// "From " lines of a text inside their message, the JSON Lines give every
// header field, --board selects, and mistakes and failed writes fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "support/directory_snapshot.h"
#include "support/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using namespace std::string_view_literals;

fx::RunResult RunCheck(const fx::Layout& layout, const std::vector<std::string>& args) {
  return fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(layout));
}

// 72 times e acute, a subject as long as the field holds, in code page 437.
const std::string kLongSubject(72, '\x82');

// Live messages that test the forms, and three headers an export leaves
// out (deleted, on no board, without text).
fx::Description ExportBase() {
  fx::Description d;
  d.boards = {{.number = 1, .name = "Main"}, {.number = 2, .name = "Chat"}, {.number = 3}};
  d.messages = {
      {.num = 1,
       .board = 1,
       .date = "03-15-95",
       .time = "09:05",
       .from = "J\x81rgen M\x94ller",
       .subject = "\xDA\xC4\xC4 Caf\x82 \xB3 na\x8B"
                  "ve",
       .text = {"From the start\r", ">From quoted\r>>From deeper\r", "Box \xC9\xCD\xBB\r\n",
                std::string("tab\there bell\x07 esc\x1B nul\0x\r"sv), "Fromage is no From line\r",
                "Lone\nfeed and the end without one"}},
      {.num = 2,
       .board = 2,
       .date = "07-04-23",
       .time = "23:59",
       .from = "Ann \"the\" O'Neil\\x",
       .to = "Bob",
       .subject = "=?UTF-8?B?QQ==?= literal",
       .reply_to = 1,
       .text = {"Hi\r\n", "there\r\n"}},
      {.num = 3, .board = 1, .attr = kAttrDeleted},
      {.num = 4, .board = 201},
      {.num = 5, .board = 2, .num_recs = 0},
      {.num = 6,
       .board = 3,
       .date = "13-45-99",
       .from = "Sysop",
       .to = "Zo\x89",
       .subject = kLongSubject,
       .text = {""}},
      {.num = 7, .board = 1, .date = "01-01-80", .time = " 8:30"},
      {.num = 8, .board = 2, .date = "12-31-79", .time = "25:00", .text = {"Fine\r"}},
  };
  return d;
}

// What each exported message reads as, in UTF-8.
struct Expected {
  std::size_t record;  // in MSGHDR.BBS
  std::string from, to, subject;
  std::string date;  // the Date field, empty for none
  std::string iso;   // the "date" member of JSON Lines, empty for null
  std::string body;  // the mbox text, control bytes as their glyphs
};

std::string Repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The bytes of base64 text (no checks: the tests compare the result).
std::string FromBase64(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const auto digit = kDigits.find(c);
    if (digit == std::string_view::npos) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::vector<Expected> ExpectedMessages(const fx::Layout& layout) {
  const std::string generated = fx::Text(layout.texts[layout.headers[6].StartRec.Get()]) + "\n";
  return {
      {0, "Jürgen Möller", "All", "┌── Café │ naïve", "Wed, 15 Mar 1995 09:05:00 -0000", "1995-03-15T09:05:00",
       "From the start\n>From quoted\n>>From deeper\nBox ╔═╗\ntab\there bell• esc← nul x\n"
       "Fromage is no From line\nLone\nfeed and the end without one\n"},
      {1, "Ann \"the\" O'Neil\\x", "Bob", "=?UTF-8?B?QQ==?= literal", "Tue, 04 Jul 2023 23:59:00 -0000",
       "2023-07-04T23:59:00", "Hi\nthere\n"},
      {5, "Sysop", "Zoë", Repeated("é", 72), "", "", ""},
      {6, "Ann Author", "All", "Test message", "Tue, 01 Jan 1980 08:30:00 -0000", "1980-01-01T08:30:00", generated},
      {7, "Ann Author", "All", "Test message", "Sun, 31 Dec 2079 00:00:00 -0000", "2079-12-31T00:00:00", "Fine\n"},
  };
}

#ifndef _WIN32
// python3 from PATH, as the runner needs it: a full path.
std::optional<fs::path> FindPython() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / "python3";
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}
#endif

// Reads the mbox at argv[1] with the standard library's mailbox and email
// parsers and prints what they make of each message as JSON. mboxrd
// quoting is undone here: the mailbox module leaves it in the text.
constexpr char kReadMbox[] = R"PY(
import email.policy, json, mailbox, re, sys
out = []
box = mailbox.mbox(sys.argv[1], create=False)
for key in box.keys():
    envelope = box.get_message(key).get_from()
    msg = email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
    def address(name):
        found = msg[name].addresses
        return [found[0].display_name, found[0].addr_spec] if len(found) == 1 else None
    def text(name):
        return None if msg[name] is None else str(msg[name])
    date = msg['Date']
    out.append({
        'envelope': envelope,
        'names': list(msg.keys()),
        'from': address('From'), 'to': address('To'), 'subject': text('Subject'),
        'date': text('Date'), 'iso': None if date is None else date.datetime.isoformat(),
        'id': text('Message-ID'), 'mime': text('MIME-Version'),
        'type': msg.get_content_type(), 'charset': msg.get_content_charset(),
        'cte': text('Content-Transfer-Encoding'),
        'board': text('X-Drovane-Board'), 'number': text('X-Drovane-Number'),
        'reply': text('X-Drovane-Reply-To'),
        'defects': [str(d) for n in msg.keys() for d in msg[n].defects] + [str(d) for d in msg.defects],
        'body': re.sub(r'(?m)^>(>*From )', r'\1', msg.get_payload(decode=True).decode('utf-8')),
    })
sys.stdout.buffer.write(json.dumps(out, ensure_ascii=False).encode('utf-8'))
)PY";

TEST(CheckExportTest, MailLibraryReadsEveryHeaderAndTextBack) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is a program of the host, which the runner under wine cannot start";
#else
  const auto python = FindPython();
  if (!python) GTEST_SKIP() << "python3 is not on PATH";
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(ExportBase(), dir.path());
  const fx::DirectorySnapshot before = fx::SnapshotOf(dir.path(), {.subdirectories = true});
  const fx::RunResult run = RunCheck(layout, {"export"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(dir.path(), {.subdirectories = true}), before))
      << "the export changed the board";

  const fs::path mbox = dir.path() / "base.mbox";
  fx::CreateBytes(mbox, std::vector<std::uint8_t>(run.out.begin(), run.out.end()));
  const fx::RunResult parsed = fx::RunProgram(*python, {"-c", kReadMbox, mbox.string()});
  ASSERT_TRUE(parsed.Exited(0)) << parsed;
  const fx::Json doc = fx::ParseJson(parsed.out);

  const std::vector<Expected> expected = ExpectedMessages(layout);
  ASSERT_EQ(doc.Items().size(), expected.size()) << fx::Escaped(run.out);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const HdrRecord& h = layout.headers[e.record];
    const fx::Json& m = doc.Items()[i];
    SCOPED_TRACE("message " + std::to_string(h.MsgNum.Get()));
    const std::string address = "board-" + std::to_string(h.Board) + "@drovane.invalid";
    const std::string number = std::to_string(h.MsgNum.Get());
    const std::string board = std::to_string(h.Board);
    std::vector<std::string> names = {"From",
                                      "To",
                                      "Subject",
                                      "Date",
                                      "Message-ID",
                                      "MIME-Version",
                                      "Content-Type",
                                      "Content-Transfer-Encoding",
                                      "X-Drovane-Board",
                                      "X-Drovane-Number"};
    if (e.date.empty()) names.erase(names.begin() + 3);
    if (h.ReplyTo.Get() != 0) names.emplace_back("X-Drovane-Reply-To");
    std::vector<std::string> got_names;
    for (const fx::Json& n : m["names"].Items()) got_names.push_back(n.Str());
    EXPECT_EQ(got_names, names);
    EXPECT_TRUE(m["defects"].Items().empty()) << fx::Escaped(run.out);
    EXPECT_EQ(m["envelope"].Str().rfind(address + " ", 0), 0u) << m["envelope"].Str();
    EXPECT_EQ(m["from"][0].Str(), e.from);
    EXPECT_EQ(m["from"][1].Str(), address);
    EXPECT_EQ(m["to"][0].Str(), e.to);
    EXPECT_EQ(m["to"][1].Str(), address);
    EXPECT_EQ(m["subject"].Str(), e.subject);
    if (e.date.empty()) {
      EXPECT_TRUE(m["date"].IsNull());
      EXPECT_EQ(m["envelope"].Str(), address + " Thu Jan  1 00:00:00 1970");
    } else {
      EXPECT_EQ(m["date"].Str(), e.date);
      EXPECT_EQ(m["iso"].Str(), e.iso);
    }
    EXPECT_EQ(m["id"].Str(), "<" + number + "@board-" + board + ".drovane.invalid>");
    EXPECT_EQ(m["mime"].Str(), "1.0");
    EXPECT_EQ(m["type"].Str(), "text/plain");
    EXPECT_EQ(m["charset"].Str(), "utf-8");
    EXPECT_EQ(m["cte"].Str(), "8bit");
    EXPECT_EQ(m["board"].Str(), board);
    EXPECT_EQ(m["number"].Str(), number);
    if (h.ReplyTo.Get() != 0) {
      EXPECT_EQ(m["reply"].Str(), std::to_string(h.ReplyTo.Get()));
    } else {
      EXPECT_TRUE(m["reply"].IsNull());
    }
    EXPECT_EQ(m["body"].Str(), e.body);
  }
#endif
}

// The bytes themselves, on every system: the envelope line, the header in
// order, the quoting of lines that start with ">...From ", the glyphs of
// control bytes and an empty line after each message; --board keeps to
// its board.
TEST(CheckExportTest, MboxBytesOfOneBoard) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(ExportBase(), dir.path());
  const fx::RunResult two = RunCheck(layout, {"export", "--board", "2"});
  ASSERT_TRUE(two.Exited(0)) << two;
  EXPECT_EQ(two.out,
            "From board-2@drovane.invalid Tue Jul  4 23:59:00 2023\n"
            "From: \"Ann \\\"the\\\" O'Neil\\\\x\" <board-2@drovane.invalid>\n"
            "To: \"Bob\" <board-2@drovane.invalid>\n"
            "Subject: =?UTF-8?B?PT9VVEYtOD9CP1FRPT0/PSBsaXRlcmFs?=\n"
            "Date: Tue, 04 Jul 2023 23:59:00 -0000\n"
            "Message-ID: <2@board-2.drovane.invalid>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "X-Drovane-Board: 2\n"
            "X-Drovane-Number: 2\n"
            "X-Drovane-Reply-To: 1\n"
            "\n"
            "Hi\n"
            "there\n"
            "\n"
            "From board-2@drovane.invalid Sun Dec 31 00:00:00 2079\n"
            "From: \"Ann Author\" <board-2@drovane.invalid>\n"
            "To: \"All\" <board-2@drovane.invalid>\n"
            "Subject: Test message\n"
            "Date: Sun, 31 Dec 2079 00:00:00 -0000\n"
            "Message-ID: <8@board-2.drovane.invalid>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n"
            "X-Drovane-Board: 2\n"
            "X-Drovane-Number: 8\n"
            "\n"
            "Fine\n"
            "\n")
      << fx::Escaped(two.out);

  const fx::RunResult one = RunCheck(layout, {"export", "--mbox", "--board=1", layout.msg_dir.string()});
  ASSERT_TRUE(one.Exited(0)) << one;
  EXPECT_EQ(one.out.rfind("From board-1@drovane.invalid Wed Mar 15 09:05:00 1995\n", 0), 0u) << one;
  EXPECT_NE(one.out.find("\n\n>From the start\n>>From quoted\n>>>From deeper\nBox ╔═╗\n"
                         "tab\there bell• esc← nul x\nFromage is no From line\n"
                         "Lone\nfeed and the end without one\n\n"
                         "From board-1@drovane.invalid Tue Jan  1 08:30:00 1980\n"),
            std::string::npos)
      << fx::Escaped(one.out);
  EXPECT_NE(one.out.find("\nSubject: =?UTF-8?B?"), std::string::npos);
  for (const char* other : {"X-Drovane-Board: 2", "X-Drovane-Board: 3", "X-Drovane-Number: 3\n"}) {
    EXPECT_EQ(one.out.find(other), std::string::npos) << other;
  }

  // Without a date the field is left out; a long name is folded into
  // encoded-words of at most 75 characters.
  const fx::RunResult three = RunCheck(layout, {"export", "--board", "3"});
  ASSERT_TRUE(three.Exited(0)) << three;
  EXPECT_EQ(three.out.rfind("From board-3@drovane.invalid Thu Jan  1 00:00:00 1970\n", 0), 0u) << three;
  EXPECT_EQ(three.out.find("\nDate:"), std::string::npos) << three;
  const auto subject = three.out.find("\nSubject: ");
  const auto end = three.out.find("\nMessage-ID:");
  ASSERT_NE(subject, std::string::npos);
  int words = 0;
  std::string decoded;
  for (std::size_t at = subject + 10; at < end;) {
    const auto next = std::min(three.out.find('\n', at), end);
    const std::string word = three.out.substr(at, next - at);
    EXPECT_LE(word.size(), 75u) << word;
    EXPECT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
    // Each word holds whole characters: a reader may decode it alone.
    const std::string chars = FromBase64(std::string_view(word).substr(10));
    EXPECT_EQ(chars, Repeated("é", static_cast<int>(chars.size() / 2))) << word;
    decoded += chars;
    ++words;
    at = next + 2;  // past the line feed and the space that folds
  }
  EXPECT_EQ(decoded, Repeated("é", 72));
  EXPECT_EQ(words, 4);  // 144 bytes of UTF-8, at most 45 to a word
  EXPECT_TRUE(three.out.ends_with("X-Drovane-Number: 6\n\n\n")) << fx::Escaped(three.out);
}

// The record's field names, in the record's order.
constexpr const char* kHeaderFields[] = {
    "MsgNum",   "ReplyTo", "SeeAlsoNum", "TRead",    "StartRec", "NumRecs", "DestNet",
    "DestNode", "OrigNet", "OrigNode",   "DestZone", "OrigZone", "Cost",    "MsgAttr",
    "NetAttr",  "Board",   "PostTime",   "PostDate", "WhoTo",    "WhoFrom", "Subj",
};

TEST(CheckExportTest, JsonLinesHoldEveryHeaderFieldAndTheText) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(ExportBase(), dir.path());
  const fx::RunResult run = RunCheck(layout, {"export", "--jsonl"});
  ASSERT_TRUE(run.Exited(0)) << run;
  const std::vector<Expected> expected = ExpectedMessages(layout);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < run.out.size();) {
    const auto end = run.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the last line has no line end";
    lines.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), expected.size()) << run;
  // The JSON text keeps the control bytes, escaped, where the mbox shows
  // glyphs.
  const std::string first_text = std::string(
      "From the start\n>From quoted\n>>From deeper\nBox ╔═╗\ntab\there bell\x07 esc\x1B nul\0x\n"
      "Fromage is no From line\nLone\nfeed and the end without one\n"sv);
  const char* const board_names[] = {"Main", "Chat", "Board 3"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Expected& e = expected[i];
    const HdrRecord& h = layout.headers[e.record];
    SCOPED_TRACE(lines[i]);
    const fx::Json doc = fx::ParseJson(lines[i]);
    std::vector<std::string> names;
    for (const auto& [name, value] : doc.Members()) names.push_back(name);
    std::vector<std::string> want = {"format", "command", "base"};
    want.insert(want.end(), std::begin(kHeaderFields), std::end(kHeaderFields));
    want.insert(want.end(), {"date", "record", "board_name", "text"});
    EXPECT_EQ(names, want);
    EXPECT_EQ(doc["format"].Int(), 1);
    EXPECT_EQ(doc["command"].Str(), "export");
    const std::int64_t numbers[] = {h.MsgNum.Get(),   h.ReplyTo.Get(),  h.SeeAlsoNum.Get(), h.TRead.Get(),
                                    h.StartRec.Get(), h.NumRecs.Get(),  h.DestNet.Get(),    h.DestNode.Get(),
                                    h.OrigNet.Get(),  h.OrigNode.Get(), h.DestZone,         h.OrigZone,
                                    h.Cost.Get(),     h.MsgAttr,        h.NetAttr,          h.Board};
    for (std::size_t f = 0; f < std::size(numbers); ++f) EXPECT_EQ(doc[kHeaderFields[f]].Int(), numbers[f]);
    EXPECT_EQ(doc["PostTime"].Str(), fx::Text(h.PostTime));
    EXPECT_EQ(doc["PostDate"].Str(), fx::Text(h.PostDate));
    EXPECT_EQ(doc["WhoFrom"].Str(), e.from);
    EXPECT_EQ(doc["WhoTo"].Str(), e.to);
    EXPECT_EQ(doc["Subj"].Str(), e.subject);
    if (e.iso.empty()) {
      EXPECT_TRUE(doc["date"].IsNull());
    } else {
      EXPECT_EQ(doc["date"].Str(), e.iso);
    }
    EXPECT_EQ(doc["record"].Int(), static_cast<std::int64_t>(e.record));
    EXPECT_EQ(doc["board_name"].Str(), board_names[h.Board - 1]);
    EXPECT_EQ(doc["text"].Str(), i == 0 ? first_text : e.body);
  }
}

// Usage errors exit 64 with nothing on standard output; a base that cannot
// be read and an output that cannot be written end with their error number
// and a line on standard error.
TEST(CheckExportTest, MistakesAndFailures) {
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(ExportBase(), dir.path());
  const struct {
    std::vector<std::string> args;
    const char* says;
  } usage[] = {
      {{"export", "--board", "0"}, "--board of export needs one board number from 1 to 200"},
      {{"export", "--board", "201"}, "--board of export needs one board number from 1 to 200"},
      {{"export", "--board=x"}, "--board of export needs one board number from 1 to 200"},
      {{"export", "--board", "1,2"}, "--board of export needs one board number from 1 to 200"},
      {{"export", "--board"}, "--board of export needs one board number from 1 to 200"},
      {{"--board", "1", "export", "--board", "2"}, "--board of export needs one board number from 1 to 200"},
      {{"export", "--mbox", "--jsonl"}, "--mbox and --jsonl cannot be combined"},
      {{"export", "--json"}, "--json and --cp437 do not belong to the export command"},
      {{"export", "--summary"}, "belong to the list command"},
      {{"list", "--jsonl"}, "--mbox and --jsonl belong to the export command"},
      {{"--mbox"}, "--mbox and --jsonl belong to the export command"},
      {{"export", "--mbox=yes"}, "--mbox takes no value"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const fx::RunResult run = RunCheck(layout, c.args);
    EXPECT_TRUE(run.Exited(64)) << run;
    EXPECT_EQ(run.out, "") << run;
    EXPECT_NE(run.err.substr(0, run.err.find('\n')).find(c.says), std::string::npos) << run;
  }

  fs::remove(layout.MsgFile("MSGTXT.BBS"));
  const fx::RunResult missing = RunCheck(layout, {"export", "--jsonl"});
  EXPECT_TRUE(missing.Exited(2)) << missing;
  EXPECT_EQ(missing.out, "") << missing;
  EXPECT_EQ(missing.err.rfind("drovane-check: ", 0), 0u) << missing;
  EXPECT_NE(missing.err.find("MSGTXT.BBS"), std::string::npos) << missing;
}

TEST(CheckExportTest, WriteErrorFails) {
#ifdef _WIN32
  GTEST_SKIP() << "there is no /dev/full on Windows";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  fx::TempDir dir;
  const fx::Layout layout = fx::Build(ExportBase(), dir.path());
  for (const char* form : {"--mbox", "--jsonl"}) {
    SCOPED_TRACE(form);
    const fx::RunResult run = fx::RunProgram("/bin/sh", {"-c", "exec \"$0\" export \"$1\" \"$2\" >/dev/full",
                                                         DROVANE_CHECK_BINARY, form, layout.msg_dir.string()});
    EXPECT_TRUE(run.Exited(101)) << run;
    EXPECT_EQ(run.err, "drovane-check: standard output: Disk write error (error 101)\n") << run;
  }
#endif
}

}  // namespace
}  // namespace drovane
