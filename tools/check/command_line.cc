#include "check/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "long_options.h"

namespace drovane::check {

namespace {

using tools::ParseNumber;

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

// The values getopt_long returns for the long options, apart from any
// character.
enum LongOption : int {
  kJson = 256,
  kCp437,
  kSummary,
  kBoard,
  kText,
  kHelp,
  kVersion,
  kMbox,
  kJsonl,
  kDropped,
};

constexpr option kLongOptions[] = {
    {"json", no_argument, nullptr, kJson},
    {"cp437", no_argument, nullptr, kCp437},
    {"summary", no_argument, nullptr, kSummary},
    {"board", required_argument, nullptr, kBoard},
    {"text", required_argument, nullptr, kText},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"mbox", no_argument, nullptr, kMbox},
    {"jsonl", no_argument, nullptr, kJsonl},
    {"dropped", no_argument, nullptr, kDropped},
    {nullptr, 0, nullptr, 0},
};

// "-" first: arguments that are not options come back in their place (as
// option 1), whatever POSIXLY_CORRECT says; ":" next: a missing value is
// reported as ':' and getopt_long prints nothing itself.
constexpr char kShortOptions[] = "-:h";

std::string BoardError() { return "--board needs a board number from 0 to 255 (or a list such as 1,5,7)"; }
std::string ExportBoardError() { return "--board of export needs one board number from 1 to 200"; }
std::string TextError() { return "--text needs a message number"; }

bool TakesNoValue(int value) { return tools::TakesNoValue(kLongOptions, value); }
std::string LongName(int value) { return tools::LongName(kLongOptions, value); }

// The pack's switch `arg` stands for, spelled as the pack takes it: one
// dash, any letter case. Sets it in `pack` and returns true, or returns
// false for any other argument.
bool TakePackSwitch(std::string_view arg, PreviewSwitches& pack) {
  std::string upper(arg);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  bool* const flag = upper == "-R"     ? &pack.renumber
                     : upper == "-DEL" ? &pack.purge
                     : upper == "-C"   ? &pack.clean
                     : upper == "-W"   ? &pack.write_in_place
                                       : nullptr;
  if (flag == nullptr) return false;
  *flag = true;
  return true;
}

// Takes the pack's switches, which getopt_long cannot read ("-DEL" would be
// -D -E -L), out of the argument vector before it is scanned; those after
// "--" are operands. Returns whether there was one.
bool TakePackSwitches(std::vector<char*>& args, PreviewSwitches& pack) {
  bool seen = false;
  for (auto it = args.begin() + (args.empty() ? 0 : 1); it != args.end();) {
    if (std::string_view(*it) == "--") break;
    if (TakePackSwitch(*it, pack)) {
      seen = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  return seen;
}

// What getopt_long's answer `c` for a bad option says, on the argument
// vector it scanned.
std::string OptionError(int c, char* const* argv) {
  // MinGW-w64's getopt_long answers ':' for a value given to a switch that
  // takes none, too, where glibc's answers '?'.
  if (c == ':' && TakesNoValue(optopt)) return LongName(optopt) + " takes no value";
  if (c == ':') return optopt == kText ? TextError() : LongName(optopt) + " needs a value";
  if (optopt >= kJson) return LongName(optopt) + " takes no value";
  if (optopt != 0) return "unknown option -" + std::string(1, static_cast<char>(optopt));
  return "unknown option " + std::string(argv[optind - 1]);
}

// What the command line said besides the options themselves, for the
// tests of what belongs together once the command is known.
struct Seen {
  std::vector<std::string_view> boards;  // each --board value, as given
  bool list_only_option = false;         // --summary or --text
  bool pack_switch = false;
  bool export_form = false;  // --mbox or --jsonl
  bool mbox = false;
};

// The --board values: for list any number of boards from 0 to 255, for
// export one of 1 to 200, the boards whose messages it has.
std::string TakeBoards(const Seen& seen, Options& options) {
  if (options.command == Options::Command::kExport) {
    if (seen.boards.empty()) return {};
    const auto board = ParseNumber(seen.boards.front(), 1, kBoardCount);
    if (seen.boards.size() > 1 || !board) return ExportBoardError();
    options.boards.insert(static_cast<int>(*board));
    return {};
  }
  for (const std::string_view list : seen.boards) {
    if (!AddBoards(list, options.boards)) return BoardError();
  }
  return {};
}

// The options that belong to one command, given with another; empty when
// the command line holds together.
std::string CombinationError(const Options& options, const Seen& seen) {
  const bool listing = options.command == Options::Command::kList;
  const bool exporting = options.command == Options::Command::kExport;
  if ((seen.list_only_option && !listing) || (!seen.boards.empty() && !listing && !exporting)) {
    return "--board, --summary and --text belong to the list command";
  }
  if (seen.export_form && !exporting) return "--mbox and --jsonl belong to the export command";
  if (options.dropped && !exporting) return "--dropped belongs to the export command";
  if (exporting && seen.mbox && options.jsonl) return "--mbox and --jsonl cannot be combined";
  if (exporting && (options.json || options.cp437)) return "--json and --cp437 do not belong to the export command";
  if (seen.pack_switch && options.command != Options::Command::kPreview) {
    return "-R, -DEL, -C and -W belong to the preview command";
  }
  if (options.text_of && options.summary) return "--text and --summary cannot be combined";
  return {};
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char* const* argv, std::string* error) {
  Options options;
  bool command_seen = false;
  Seen seen;
  std::vector<char*> args(argv, argv + argc);
  seen.pack_switch = TakePackSwitches(args, options.pack);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  // One argument that is not an option: the command when it comes first,
  // else the directory.
  const auto operand = [&](std::string_view arg) {
    if (!command_seen && !options.dir && (arg == "check" || arg == "list" || arg == "preview" || arg == "export")) {
      options.command = arg == "check"     ? Options::Command::kCheck
                        : arg == "list"    ? Options::Command::kList
                        : arg == "preview" ? Options::Command::kPreview
                                           : Options::Command::kExport;
      command_seen = true;
      return true;
    }
    if (!options.dir) {
      options.dir = std::string(arg);
      return true;
    }
    *error = "more than one directory given: " + std::string(arg);
    return false;
  };

  optind = 0;  // a fresh scan, also when called again
  opterr = 0;
  while (true) {
    optopt = 0;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 1:
        if (!operand(optarg)) return std::nullopt;
        break;
      case 'h':
      case kHelp:
        options.command = Options::Command::kHelp;
        return options;
      case kVersion:
        options.command = Options::Command::kVersion;
        return options;
      case kJson:
        options.json = true;
        break;
      case kCp437:
        options.cp437 = true;
        break;
      case kSummary:
        options.summary = true;
        seen.list_only_option = true;
        break;
      case kBoard:
        // Read once the command is known: list and export take different
        // boards.
        seen.boards.emplace_back(optarg);
        break;
      case kMbox:
        seen.export_form = true;
        seen.mbox = true;
        break;
      case kJsonl:
        seen.export_form = true;
        options.jsonl = true;
        break;
      case kDropped:
        options.dropped = true;
        break;
      case kText: {
        const auto number = ParseNumber(optarg, -32768, 32767);
        if (!number) {
          *error = TextError();
          return std::nullopt;
        }
        options.text_of = static_cast<std::int16_t>(*number);
        seen.list_only_option = true;
        break;
      }
      default:
        // "-?" asks for the help as it always has.
        if (c != ':' && optopt == '?') {
          options.command = Options::Command::kHelp;
          return options;
        }
        // A --board without its value: what it needs depends on the
        // command, which may come later.
        if (c == ':' && optopt == kBoard) {
          seen.boards.emplace_back();
          break;
        }
        *error = OptionError(c, argv);
        return std::nullopt;
    }
  }
  // After "--": only operands.
  for (int i = optind; i < argc; ++i) {
    if (!operand(argv[i])) return std::nullopt;
  }

  *error = TakeBoards(seen, options);
  if (error->empty()) *error = CombinationError(options, seen);
  if (!error->empty()) return std::nullopt;
  return options;
}

std::string SynopsisText() {
  return "Usage: drovane-check [check] [--json] [--cp437] [DIR]\n"
         "       drovane-check list [--board N[,N...]]... [--summary] [--text NUM] [--json] [--cp437] [DIR]\n"
         "       drovane-check preview [-R] [-DEL] [-C] [-W] [--json] [DIR]\n"
         "       drovane-check export [--mbox|--jsonl] [--dropped] [--board N] [DIR]\n"
         "       drovane-check --help | --version\n";
}

std::string UsageText() {
  return SynopsisText() +
         "\n"
         "Checks, lists or exports a message base, or shows what a pack would drop,\n"
         "without writing to it. DIR is the message base directory; without it the base is\n"
         "found as drovane finds it (MsgPath of MORVACFG.DAT in the current\n"
         "directory, else in the directory MORVA names).\n"
         "\n"
         "  check           print every problem of the base, one line each (default)\n"
         "  list            one line per message\n"
         "  --board N       list only the messages of board N (repeatable)\n"
         "  --summary       one line per board instead of one per message\n"
         "  --text NUM      the header and text of message NUM\n"
         "  preview         one line per header a pack would drop, and why\n"
         "  -R -DEL -C -W   the pack's switches, for the preview (any letter case)\n"
         "  export          every live message, in header order, on standard output\n"
         "  --mbox          as an mbox, mboxrd quoting, UTF-8 text (default)\n"
         "  --jsonl         as JSON Lines: every header field and the text\n"
         "  --dropped       export what the last -BAK pack dropped, as DROVANE.BAK's\n"
         "                  manifest lists it, each with its reason\n"
         "  --board N       export only the messages of board N (1 to 200)\n"
         "  --json          machine-readable output (UTF-8)\n"
         "  --cp437         text as the base's code page 437 bytes, whatever the locale\n"
         "  --help          this text\n"
         "  --version       the version\n"
         "\n"
         "Text is in the character set that LC_ALL, LC_CTYPE or LANG (the first one\n"
         "set) names: UTF-8, ISO-8859-1, ISO-8859-15 or CP437, else ASCII (on\n"
         "Windows code page 437); a character the set lacks is shown as '?', control\n"
         "bytes as visible characters. Options take their value as --board 3 or\n"
         "--board=3; \"--\" ends the options.\n"
         "\n"
         "Exit codes: 0 sound (or listed, or previewed, or exported), 1 problems\n"
         "found (or no such message), 64 bad command line, 201 more messages would\n"
         "remain than a pack can number, else the error number of a failed read or\n"
         "write (2 file not found, 3 path not found, 5 access denied, 100 read\n"
         "error, 101 write error ...).\n";
}

}  // namespace drovane::check
