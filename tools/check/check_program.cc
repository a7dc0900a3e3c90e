// drovane-check: checks and lists a message base without writing to it.
#include "check/check_program.h"

#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/base_checks.h"
#include "check/base_export.h"
#include "check/base_listing.h"
#include "check/base_loader.h"
#include "check/base_location.h"
#include "check/command_line.h"
#include "check/display_text.h"
#include "check/kept_manifest.h"
#include "check/pack_preview.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "run/error_texts.h"
#include "run/json_writer.h"
#include "run/version.h"
#include "scan/header_scan.h"

namespace drovane::check {

namespace {

// The first write to standard output that failed: what the tool writes
// there is what it is run for, so a lost one fails the run at its end.
int g_stdout_error = 0;

void Write(std::string_view text) {
  const int e = platform::WriteStdout(text);
  if (g_stdout_error == 0) g_stdout_error = e;
}

// Lines for people, in the encoding of the locale (or code page 437 with
// --cp437), control bytes of the base made visible.
void Print(const std::vector<std::string>& lines, TextEncoding encoding) { Write(DisplayLines(lines, encoding)); }

// The message of an error number, or the number itself where it has none.
std::string MessageOrNumber(int code) {
  const std::string text = ErrorText(code);
  return text.empty() ? std::to_string(code) : text;
}

std::string BaseName(const BaseLocation& where) { return where.msg_path.empty() ? "." : where.msg_path; }

// The command's name in its JSON document.
const char* CommandName(Options::Command command) {
  switch (command) {
    case Options::Command::kList:
      return "list";
    case Options::Command::kPreview:
      return "preview";
    case Options::Command::kExport:
      return "export";
    default:
      return "check";
  }
}

// The counts of the whole base that every command's document gives.
void BaseTotalsJson(const LoadedBase& base, JsonWriter& w) {
  w.Key("totals");
  w.BeginObject();
  w.Field("headers", static_cast<std::int64_t>(base.headers.size()));
  w.Field("text_records", base.text_records);
  w.EndObject();
}

// `base` is the base directory, or nothing when the failure came before it
// was found.
int ReportFailure(const ReadFailure& caused, const Options& options, const std::optional<std::string>& base,
                  TextEncoding encoding) {
  const ReadFailure failure{err::NumberOf(caused.code), caused.file};
  if (options.json) {
    JsonWriter w;
    w.BeginDocument(CommandName(options.command), base);
    w.Key("error");
    w.BeginObject();
    w.Field("code", failure.code);
    w.FieldString("file", failure.file);
    w.FieldString("message", MessageOrNumber(failure.code));
    w.EndObject();
    w.EndObject();
    Write(w.Text());
  } else {
    Print({"drovane-check: " + failure.file + ": " + MessageOrNumber(failure.code) + " (error " +
           std::to_string(failure.code) + ")"},
          encoding);
  }
  return failure.code;
}

int RunCheck(const Options& options, const BaseLocation& where, TextEncoding encoding) {
  const LoadedBase base = LoadBase(where, LoadRequest{});
  const std::vector<Problem> problems = CheckBase(base);
  if (options.json) {
    JsonWriter w;
    w.BeginDocument("check", BaseName(where));
    BaseTotalsJson(base, w);
    w.FieldBool("sound", problems.empty());
    w.Key("problems");
    w.BeginArray();
    for (const Problem& p : problems) {
      w.BeginObject();
      w.FieldString("file", p.file);
      if (p.record >= 0) {
        w.Field("record", p.record);
      } else {
        w.Key("record");
        w.Null();
      }
      w.FieldString("kind", p.kind);
      w.FieldCp437("text", p.text);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    Write(w.Text());
  } else {
    std::vector<std::string> lines;
    lines.reserve(problems.size() + 1);
    for (const Problem& p : problems) lines.push_back(ProblemLine(p));
    if (problems.empty()) {
      lines.push_back("The message base in " + BaseName(where) + " is sound: " + std::to_string(base.headers.size()) +
                      " headers, " + std::to_string(base.text_records) + " text records.");
    } else {
      lines.push_back(std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
                      " found in the message base in " + BaseName(where) + ".");
      if (IsUnfinishedPack(problems.front()) && problems.size() > 1) {
        lines.push_back(
            "The other problems follow from the unfinished pack: check again once drovane has finished it.");
      }
    }
    Print(lines, encoding);
  }
  return problems.empty() ? 0 : 1;
}

int RunList(const Options& options, const BaseLocation& where, TextEncoding encoding) {
  LoadRequest request;
  request.board_names = true;
  request.text_of = options.text_of;
  const LoadedBase base = LoadBase(where, request);
  const ListFilter filter{options.boards};
  if (options.json) {
    JsonWriter w;
    w.BeginDocument("list", BaseName(where));
    BaseTotalsJson(base, w);
    if (options.text_of) {
      MessageTextsJson(base, w);
    } else if (options.summary) {
      BoardSummaryJson(base, filter, w);
    } else {
      MessagesJson(base, filter, w);
    }
    w.EndObject();
    Write(w.Text());
  } else if (options.text_of) {
    if (base.texts.empty()) {
      Print({"drovane-check: no message " + std::to_string(*options.text_of) + " in " + BaseName(where)}, encoding);
    } else {
      Print(MessageTexts(base), encoding);
    }
  } else {
    Print(options.summary ? BoardSummary(base, filter) : MessageLines(base, filter), encoding);
  }
  return options.text_of && base.texts.empty() ? 1 : 0;
}

// A field of the preview's table, right-aligned in `width` columns.
std::string Column(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

const char* ProgressRecordName(InPlaceRecordState state) {
  switch (state) {
    case InPlaceRecordState::kNone:
      return "none";
    case InPlaceRecordState::kNotBegun:
      return "not-begun";
    case InPlaceRecordState::kInterrupted:
      return "interrupted";
    case InPlaceRecordState::kDamaged:
      return "damaged";
  }
  return "none";
}

std::string PreviewModeName(const PackPreview& preview) { return preview.in_place ? "in place" : "normal"; }

std::string TooManyText(const PackPreview& preview) {
  return std::to_string(preview.kept) + " messages would remain, more than the " + std::to_string(kMaxSurvivors) +
         " a pack can number: the pack would fail with error " + std::to_string(err::kRangeCheck) + " and drop nothing";
}

constexpr char kInterruptedText[] =
    "an interrupted pack is still to be finished: the next pack finishes it first, so it may drop other headers";

// The preview for people: a heading and one line per dropped header
// (record from 0, number, board, reason), then the totals and the mode.
std::vector<std::string> PreviewLines(const PackPreview& preview) {
  std::vector<std::string> lines;
  lines.reserve(preview.dropped.size() + 4);
  if (!preview.dropped.empty()) lines.emplace_back("  RECORD  NUMBER  BOARD  REASON");
  for (const DroppedHeader& d : preview.dropped) {
    lines.push_back(Column(d.record, 8) + "  " + Column(d.number, 6) + "  " + Column(d.board, 5) + "  " +
                    DropReasonName(d.reason));
  }
  lines.push_back(std::to_string(preview.messages) + " messages, " + std::to_string(preview.dropped.size()) +
                  " dropped, " + std::to_string(preview.kept) + " kept; mode: " + PreviewModeName(preview));
  if (preview.interrupted_pack) lines.push_back(std::string("drovane-check: ") + kInterruptedText);
  if (preview.in_place_record == InPlaceRecordState::kNotBegun) {
    lines.push_back(std::string("drovane-check: ") + kInPlaceNotBegunText);
  }
  if (preview.in_place_record == InPlaceRecordState::kDamaged) {
    lines.push_back(std::string("drovane-check: ") + kInPlaceDamagedText);
  }
  if (preview.too_many_survivors) lines.push_back("drovane-check: " + TooManyText(preview));
  return lines;
}

// The totals are named as drovane --json names a pack's: the headers, and
// of them those dropped and kept; the messages listed are the dropped ones.
void PreviewJson(const PackPreview& preview, const std::string& base, JsonWriter& w) {
  w.BeginDocument("preview", base);
  w.FieldString("mode", PreviewModeName(preview));
  w.Key("totals");
  w.BeginObject();
  w.Field("headers", preview.messages);
  w.Field("dropped", static_cast<std::int64_t>(preview.dropped.size()));
  w.Field("kept", preview.kept);
  w.EndObject();
  w.FieldBool("interrupted_pack", preview.interrupted_pack);
  w.FieldString("progress_record", ProgressRecordName(preview.in_place_record));
  w.Key("messages");
  w.BeginArray();
  for (const DroppedHeader& d : preview.dropped) {
    w.BeginObject();
    w.Field("record", d.record);
    w.Field("number", d.number);
    w.Field("board", d.board);
    w.FieldString("reason", DropReasonName(d.reason));
    w.EndObject();
  }
  w.EndArray();
  if (preview.too_many_survivors) {
    w.Key("error");
    w.BeginObject();
    w.Field("code", err::kRangeCheck);
    w.FieldString("message", TooManyText(preview));
    w.EndObject();
  }
  w.EndObject();
}

// Exit 0 with the preview, or the error number the pack would fail with.
int RunPreview(const Options& options, const BaseLocation& where, TextEncoding encoding) {
  const PackPreview preview = PreviewPack(where, options.pack);
  if (options.json) {
    JsonWriter w;
    PreviewJson(preview, BaseName(where), w);
    Write(w.Text());
  } else {
    Print(PreviewLines(preview), encoding);
  }
  return preview.too_many_survivors ? err::kRangeCheck : 0;
}

// The line of a failure on standard error, where an export says it: its
// standard output is the export itself.
int ReportOnStderr(int code_with_cause, const std::string& file, TextEncoding encoding) {
  const int code = err::NumberOf(code_with_cause);
  const std::string line =
      "drovane-check: " + file + ": " + MessageOrNumber(code) + " (error " + std::to_string(code) + ")";
  platform::WriteStderr(DisplayLines({line}, encoding));
  return code;
}

// Every live message (of one board with --board), a message at a time, the
// first failed write ending the export. With --dropped: the headers the
// kept base's manifest lists as dropped, from the kept base, each with its
// reason.
int RunExport(const Options& options, const BaseLocation& where, TextEncoding encoding) {
  std::optional<int> board;
  if (!options.boards.empty()) board = *options.boards.begin();
  LoadRequest request;
  request.board_names = true;
  request.texts_of = [board](const std::vector<HdrRecord>& headers) { return LiveMessages(headers, board); };
  BaseLocation source = where;
  std::map<std::int64_t, std::uint8_t> reasons;
  if (options.dropped) {
    source = KeptBaseLocation(where);
    for (const KeptDropped& d : ReadKeptManifest(source).dropped) reasons[d.record] = d.reason;
    request.texts_of = [board, &reasons](const std::vector<HdrRecord>& headers) {
      HeaderSelection selection;
      for (const auto& [record, reason] : reasons) {
        if (record < 0 || record >= static_cast<std::int64_t>(headers.size())) continue;
        if (!board || headers[static_cast<std::size_t>(record)].Board == *board) selection.push_back(record);
      }
      return selection;
    };
  }
  const LoadedBase base = LoadBase(source, request);
  const ExportForm form = options.jsonl ? ExportForm::kJsonLines : ExportForm::kMbox;
  for (const MessageText& text : base.texts) {
    const std::string_view reason = options.dropped ? KeptReasonName(reasons[text.header]) : "";
    if (const int e = platform::WriteStdout(ExportedMessage(base, BaseName(where), text, form, reason))) {
      return ReportOnStderr(e, "standard output", encoding);
    }
  }
  return 0;
}

int RunCommand(platform::OperatingSystem& system, int argc, char* const* argv) {
  std::string error;
  const auto options = ParseCommandLine(argc, argv, &error);
  if (!options) {
    // A usage error goes to standard error, so that a script reading the
    // output never takes the usage for a listing.
    const std::string text =
        "drovane-check: " + error + "\n" + SynopsisText() + "Try 'drovane-check --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
    return kUsageExit;
  }
  switch (options->command) {
    case Options::Command::kHelp:
      Write(UsageText());
      return 0;
    case Options::Command::kVersion:
      Write(std::string("drovane-check ") + kVersion + "\n");
      return 0;
    default:
      break;
  }
  const TextEncoding encoding = options->cp437 ? TextEncoding::kCp437 : EncodingOfEnvironment();
  const bool exporting = options->command == Options::Command::kExport;
  std::optional<std::string> base;
  try {
    const BaseLocation where = LocateBase(system, options->dir);
    base = BaseName(where);
    switch (options->command) {
      case Options::Command::kExport:
        return RunExport(*options, where, encoding);
      case Options::Command::kList:
        return RunList(*options, where, encoding);
      case Options::Command::kPreview:
        return RunPreview(*options, where, encoding);
      default:
        return RunCheck(*options, where, encoding);
    }
  } catch (const ReadFailure& failure) {
    if (exporting) return ReportOnStderr(failure.code, failure.file, encoding);
    return ReportFailure(failure, *options, base, encoding);
  } catch (const std::bad_alloc&) {
    if (exporting) return ReportOnStderr(err::kOutOfMemory, "memory", encoding);
    return ReportFailure(ReadFailure{err::kOutOfMemory, "memory"}, *options, base, encoding);
  }
}

}  // namespace

int RunCheckProgram(platform::OperatingSystem& system, int argc, char* const* argv) {
  const int code = RunCommand(system, argc, argv);
  if (g_stdout_error == 0) return code;
  const std::string line = "drovane-check: standard output: " + MessageOrNumber(err::NumberOf(g_stdout_error)) +
                           " (error " + std::to_string(err::NumberOf(g_stdout_error)) + ")\n";
  platform::WriteStderr(line);
  return code > 1 ? code : err::NumberOf(g_stdout_error);  // a failure of its own says more
}

}  // namespace drovane::check
