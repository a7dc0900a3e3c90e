#include "check/command_line.h"

#include <charconv>
#include <string_view>

namespace drovane::check {

namespace {

std::optional<long> ParseNumber(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Board numbers, one or a comma-separated list; 0 to 255 so that headers on
// invalid boards can be listed too.
bool AddBoards(std::string_view list, std::set<int>& boards) {
  while (true) {
    const auto comma = list.find(',');
    const auto board = ParseNumber(list.substr(0, comma), 0, 255);
    if (!board) return false;
    boards.insert(static_cast<int>(*board));
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string* error) {
  Options options;
  bool command_seen = false;
  bool list_only_option = false;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg(argv[i]);
    // "--name=value" or "--name value".
    std::optional<std::string_view> inline_value;
    if (arg.size() > 2 && arg.substr(0, 2) == "--") {
      if (const auto eq = arg.find('='); eq != std::string_view::npos) {
        inline_value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    }
    const auto value = [&]() -> std::optional<std::string_view> {
      if (inline_value) return inline_value;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h" || arg == "-?") {
      options.command = Options::Command::kHelp;
      return options;
    }
    if (arg == "--version") {
      options.command = Options::Command::kVersion;
      return options;
    }
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--summary") {
      options.summary = true;
      list_only_option = true;
    } else if (arg == "--board") {
      const auto v = value();
      if (!v || !AddBoards(*v, options.boards)) {
        *error = "--board needs a board number from 0 to 255 (or a list such as 1,5,7)";
        return std::nullopt;
      }
      list_only_option = true;
    } else if (arg == "--text") {
      const auto v = value();
      const auto number = v ? ParseNumber(*v, -32768, 32767) : std::nullopt;
      if (!number) {
        *error = "--text needs a message number";
        return std::nullopt;
      }
      options.text_of = static_cast<std::int16_t>(*number);
      list_only_option = true;
    } else if (!arg.empty() && arg[0] == '-') {
      *error = "unknown option " + std::string(arg);
      return std::nullopt;
    } else if (!command_seen && !options.dir && (arg == "check" || arg == "list")) {
      options.command = arg == "check" ? Options::Command::kCheck : Options::Command::kList;
      command_seen = true;
    } else if (!options.dir) {
      options.dir = std::string(arg);
    } else {
      *error = "more than one directory given: " + std::string(arg);
      return std::nullopt;
    }
  }
  if (list_only_option && options.command != Options::Command::kList) {
    *error = "--board, --summary and --text belong to the list command";
    return std::nullopt;
  }
  if (options.text_of && options.summary) {
    *error = "--text and --summary cannot be combined";
    return std::nullopt;
  }
  return options;
}

std::string UsageText() {
  return "Usage: drovane-check [check] [--json] [DIR]\n"
         "       drovane-check list [--board N[,N...]]... [--summary] [--text NUM] [--json] [DIR]\n"
         "\n"
         "Checks or lists a message base without writing to it. DIR is the message\n"
         "base directory; without it the base is found as drovane finds it (MsgPath\n"
         "of MORVACFG.DAT in the current directory, else in the directory MORVA names).\n"
         "\n"
         "  check           print every problem of the base, one line each (default)\n"
         "  list            one line per message\n"
         "  --board N       list only the messages of board N (repeatable)\n"
         "  --summary       one line per board instead of one per message\n"
         "  --text NUM      the header and text of message NUM\n"
         "  --json          machine-readable output\n"
         "  --help          this text\n"
         "  --version       the version\n"
         "\n"
         "Exit codes: 0 sound (or listed), 1 problems found (or no such message),\n"
         "64 bad command line, else the error number of a failed read (2 file not\n"
         "found, 3 path not found, 5 access denied, 100 read error ...).\n";
}

}  // namespace drovane::check
