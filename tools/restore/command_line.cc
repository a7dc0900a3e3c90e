#include "restore/command_line.h"

#include <getopt.h>

#include <mutex>
#include <string_view>
#include <vector>

#include "long_options.h"

namespace drovane::restore {

namespace {

using tools::ParseNumber;

enum LongOption : int { kDropped = 256, kBoard, kNumber, kDryRun, kHelp, kVersion };

constexpr option kLongOptions[] = {
    {"dropped", no_argument, nullptr, kDropped},
    {"board", required_argument, nullptr, kBoard},
    {"number", required_argument, nullptr, kNumber},
    {"dry-run", no_argument, nullptr, kDryRun},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// "-" first: operands come back in their place (as option 1); ":" next: a
// missing value is reported as ':' and getopt_long prints nothing itself.
constexpr char kShortOptions[] = "-:h";

constexpr char kBoardError[] = "--board needs a board number from 1 to 200";
constexpr char kNumberError[] = "--number needs a message number N or a range N-M (1 to 32767, N <= M)";

bool TakeNumbers(std::string_view text, Options& options) {
  const auto dash = text.find('-');
  const auto first = ParseNumber(text.substr(0, dash), 1, 32767);
  if (!first) return false;
  const auto last = dash == std::string_view::npos ? first : ParseNumber(text.substr(dash + 1), 1, 32767);
  if (!last || *last < *first) return false;
  options.first = static_cast<int>(*first);
  options.last = static_cast<int>(*last);
  return true;
}

std::string OptionError(int c) {
  if (c == ':' && tools::TakesNoValue(kLongOptions, optopt))
    return tools::LongName(kLongOptions, optopt) + " takes no value";
  if (c == ':') {
    if (optopt == kBoard) return kBoardError;
    if (optopt == kNumber) return kNumberError;
    return tools::LongName(kLongOptions, optopt) + " needs a value";
  }
  if (optopt >= kDropped) return tools::LongName(kLongOptions, optopt) + " takes no value";
  return "unknown option";
}

}  // namespace

std::optional<Options> ParseCommandLine(int argc, char* const* argv, std::string* error) {
  // getopt_long keeps its place in globals: runs of the program on several
  // threads of one process (the tests' fault loops) take turns here.
  static std::mutex getopt_guard;
  const std::lock_guard<std::mutex> lock(getopt_guard);
  // getopt_long permutes its vector: scan a copy.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  Options options;
  optind = 0;
  opterr = 0;
  int c = 0;
  while ((c = getopt_long(argc, args.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 1:
        if (options.source) {
          *error = std::string("one source directory only: ") + optarg;
          return std::nullopt;
        }
        options.source = optarg;
        break;
      case kDropped:
        options.dropped = true;
        break;
      case kDryRun:
        options.dry_run = true;
        break;
      case kBoard:
        if (const auto board = ParseNumber(optarg, 1, 200)) {
          options.board = static_cast<int>(*board);
        } else {
          *error = kBoardError;
          return std::nullopt;
        }
        break;
      case kNumber:
        if (!TakeNumbers(optarg, options)) {
          *error = kNumberError;
          return std::nullopt;
        }
        break;
      case 'h':
      case kHelp:
        options.command = Options::Command::kHelp;
        break;
      case kVersion:
        options.command = Options::Command::kVersion;
        break;
      default: {
        const std::string word = optind >= 1 && optind <= argc ? args[static_cast<std::size_t>(optind - 1)] : "";
        *error = OptionError(c) + (word.empty() || c == ':' ? "" : ": " + word);
        return std::nullopt;
      }
    }
  }
  // The operands after "--".
  for (int k = optind; k < argc; ++k) {
    if (options.source) {
      *error = std::string("one source directory only: ") + args[static_cast<std::size_t>(k)];
      return std::nullopt;
    }
    options.source = args[static_cast<std::size_t>(k)];
  }
  return options;
}

std::string SynopsisText() {
  return "Usage: drovane-restore [SOURCE] [--dropped] [--board N] [--number N[-M]] [--dry-run]\n"
         "       drovane-restore --help | --version\n";
}

std::string UsageText() {
  return SynopsisText() +
         "\n"
         "Appends messages of a kept base to the live message base as new messages,\n"
         "numbered after its highest; what the board posted since stays as it is.\n"
         "The live base is found as drovane finds it (MsgPath of MORVACFG.DAT in the\n"
         "current directory, else in the directory MORVA names).\n"
         "\n"
         "  SOURCE          the base directory to take messages from (default:\n"
         "                  DROVANE.BAK, the base the last -BAK pack replaced)\n"
         "  --dropped       only the messages the last -BAK pack dropped, as the\n"
         "                  source's BACKUP.DAT lists them\n"
         "  --board N       only the messages of board N (1 to 200)\n"
         "  --number N[-M]  only the messages numbered N (to M) in the source\n"
         "  --dry-run       show what would be restored; change nothing\n"
         "  --help          this text\n"
         "  --version       the version\n"
         "\n"
         "Exit status: 0 restored (or nothing to restore), 1 the live base is not in\n"
         "order, 64 usage error, 201 the numbers would pass 32767; any other number\n"
         "is the error number of a failed operation. Nothing is changed unless the\n"
         "exit status is 0.\n";
}

}  // namespace drovane::restore
