// drovane-check: checks and lists a message base without writing to it.
#include <new>
#include <string>
#include <string_view>

#include "check/base_checks.h"
#include "check/base_listing.h"
#include "check/base_loader.h"
#include "check/base_location.h"
#include "check/command_line.h"
#include "check/json_writer.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/error_texts.h"
#include "run/version.h"

namespace drovane::check {

namespace {

// Text for people: the base's code page 437 bytes, shown in UTF-8 on a
// UTF-8 terminal, as drovane shows its own output.
void Print(std::string_view text) {
  if (platform::StdoutIsUtf8Terminal()) {
    platform::WriteStdout(platform::Cp437ToUtf8(text));
  } else {
    platform::WriteStdout(text);
  }
}

// The message of an error number without its class label.
std::string ErrorText(int code) {
  const std::string message = Error_message(static_cast<std::int16_t>(code));
  const auto colon = message.find(':');
  return colon == std::string::npos ? message : message.substr(colon + 1);
}

std::string BaseName(const BaseLocation& where) { return where.msg_path.empty() ? "." : where.msg_path; }

int ReportFailure(const ReadFailure& failure, bool json) {
  if (json) {
    JsonWriter w;
    w.BeginObject();
    w.Key("error");
    w.BeginObject();
    w.Field("code", failure.code);
    w.FieldString("file", failure.file);
    w.FieldString("message", ErrorText(failure.code));
    w.EndObject();
    w.EndObject();
    platform::WriteStdout(w.Text());
  } else {
    Print("drovane-check: " + failure.file + ": " + ErrorText(failure.code) + " (error " +
          std::to_string(failure.code) + ")\n");
  }
  return failure.code;
}

int RunCheck(const Options& options, const BaseLocation& where) {
  const LoadedBase base = LoadBase(where, LoadRequest{});
  const std::vector<Problem> problems = CheckBase(base);
  if (options.json) {
    JsonWriter w;
    w.BeginObject();
    w.FieldString("base", BaseName(where));
    w.Field("headers", static_cast<std::int64_t>(base.headers.size()));
    w.Field("text_records", base.text_records);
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
    platform::WriteStdout(w.Text());
  } else {
    std::string out;
    for (const Problem& p : problems) out += ProblemLine(p) + '\n';
    if (problems.empty()) {
      out += "The message base in " + BaseName(where) + " is sound: " + std::to_string(base.headers.size()) +
             " headers, " + std::to_string(base.text_records) + " text records.\n";
    } else {
      out += std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
             " found in the message base in " + BaseName(where) + ".\n";
    }
    Print(out);
  }
  return problems.empty() ? 0 : 1;
}

int RunList(const Options& options, const BaseLocation& where) {
  LoadRequest request;
  request.board_names = true;
  request.text_of = options.text_of;
  const LoadedBase base = LoadBase(where, request);
  const ListFilter filter{options.boards};
  if (options.json) {
    JsonWriter w;
    w.BeginObject();
    w.FieldString("base", BaseName(where));
    if (options.text_of) {
      MessageTextsJson(base, w);
    } else if (options.summary) {
      BoardSummaryJson(base, filter, w);
    } else {
      MessagesJson(base, filter, w);
    }
    w.EndObject();
    platform::WriteStdout(w.Text());
  } else if (options.text_of) {
    if (base.texts.empty()) {
      Print("drovane-check: no message " + std::to_string(*options.text_of) + " in " + BaseName(where) + "\n");
    } else {
      Print(MessageTexts(base));
    }
  } else {
    Print(options.summary ? BoardSummary(base, filter) : MessageLines(base, filter));
  }
  return options.text_of && base.texts.empty() ? 1 : 0;
}

int Run(int argc, const char* const* argv) {
  std::string error;
  const auto options = ParseCommandLine(argc - 1, argv + 1, &error);
  if (!options) {
    Print("drovane-check: " + error + "\n" + UsageText());
    return kUsageExit;
  }
  switch (options->command) {
    case Options::Command::kHelp:
      Print(UsageText());
      return 0;
    case Options::Command::kVersion:
      Print(std::string("drovane-check ") + kVersion + "\n");
      return 0;
    default:
      break;
  }
  try {
    const BaseLocation where = LocateBase(options->dir);
    return options->command == Options::Command::kList ? RunList(*options, where) : RunCheck(*options, where);
  } catch (const ReadFailure& failure) {
    return ReportFailure(failure, options->json);
  } catch (const std::bad_alloc&) {
    return ReportFailure(ReadFailure{err::kOutOfMemory, "memory"}, options->json);
  }
}

}  // namespace

}  // namespace drovane::check

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  return drovane::check::Run(argc, argv);
}
