// drovane-mkboard: the fixture builder as a program. Writes a complete board
// of a given size and seed, with enough deleted, expired, received, surplus,
// cross-linked and reply messages that a pack with -P -R -DEL -C -LOG has
// visible work everywhere.
#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "long_options.h"
#include "platform/system.h"
#include "run/version.h"

namespace fx = drovane::fixture;

namespace {

// Exit codes: a command line not understood, and a directory that already
// holds files (without --force); any other failure to write is 1.
constexpr int kUsageExit = 64;
constexpr int kRefusedExit = 73;

// Printed to stderr after a command line error and to stdout ahead of kHelp. It ends in a newline
// because both uses print the next text straight after it.
constexpr char kSynopsis[] =
    "usage: drovane-mkboard DIR [--messages N] [--text-records N] [--users N] [--seed S]\n"
    "                           [--boards N] [--sound] [--force]\n"
    "       drovane-mkboard --help | --version\n";

// The defaults and limits quoted here are separate from the ones in force: Parse sets 500, 20 and
// 8 and tests the ranges, and Options holds the seed. A change there must be repeated here.
constexpr char kHelp[] =
    "  Writes a sample board into DIR: sys/ (MORVACFG.DAT, MSGCFG.DAT), msg/ (the\n"
    "  message base, USERS.BBS, LASTREAD.BBS) and work/ (to run the tool from).\n"
    "  DIR must be empty or new; options may come before or after it.\n"
    "  --messages N      headers, 0 to 32767 (default 500)\n"
    "  --text-records N  size of MSGTXT.BBS, N to 65535 (default three per message)\n"
    "  --users N         users (default 20)\n"
    "  --boards N        boards that carry messages, 1 to 200 (default 8)\n"
    "  --seed S          the same seed gives the same board (dates count back from today)\n"
    "  --sound           no cross-links, bad headers or replies to missing messages\n"
    "  --force           write into DIR even when it holds files (the board's files\n"
    "                    are replaced, other files are left alone)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "  Exit codes: 0 written, 1 not written, 64 bad command line, 73 DIR holds files.\n";

struct Options {
  std::filesystem::path dir;
  fx::RandomOptions random;
  // A run without --seed writes the same board as one with --seed 1.
  std::uint64_t seed = 1;
  bool force = false;
  bool help = false;
  bool version = false;
};

// Accepts the text only when from_chars consumes all of it: "12x" stops at the x and fails, though
// `value` already holds 12 by then. Empty text, a leading space or plus sign, and a number too
// large for T fail as well, as does a minus sign when T is unsigned, as for the seed.
template <class T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The values getopt_long returns for the long options.
enum LongOption : int {
  // Starts above every character code, so that no long option can be mistaken for 'h', ':', '?' or
  // the 1 that marks an operand. The default case in Parse also relies on this to tell a long
  // option in optopt from a short one.
  kMessages = 256,
  kTextRecords,
  kUsers,
  kBoards,
  kSeed,
  kSound,
  kForce,
  kHelpOption,
  kVersionOption,
};

// With a null flag pointer getopt_long returns the last field of the entry. The all-null entry
// ends the table for getopt_long, and the lookups in long_options.h pass over it because its name
// is null.
constexpr option kLongOptions[] = {
    {"messages", required_argument, nullptr, kMessages},
    {"text-records", required_argument, nullptr, kTextRecords},
    {"users", required_argument, nullptr, kUsers},
    {"boards", required_argument, nullptr, kBoards},
    {"seed", required_argument, nullptr, kSeed},
    {"sound", no_argument, nullptr, kSound},
    {"force", no_argument, nullptr, kForce},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

bool TakesNoValue(int value) { return drovane::tools::TakesNoValue(kLongOptions, value); }
std::string LongName(int value) { return drovane::tools::LongName(kLongOptions, value); }

// Returns an error text, empty when the arguments are good.
std::string Parse(int argc, char** argv, Options& o) {
  o.random.messages = 500;
  o.random.users = 20;
  o.random.boards = 8;
  std::optional<std::string> dir;
  // Takes the one directory, from inside the option loop or from the arguments left after it. An
  // empty argument counts as given here, so a second one is still refused; the emptiness itself is
  // caught after the loop.
  const auto operand = [&](const char* arg) -> std::string {
    if (dir) return "more than one directory given";
    dir = arg;
    return {};
  };
  // Zero rather than 1 makes glibc's getopt start afresh, dropping any state of an earlier scan.
  optind = 0;
  // Silences getopt's own messages; main prints the text returned from here instead.
  opterr = 0;
  while (true) {
    // Cleared each round because the default case reads a nonzero optopt as the option at fault; a
    // value left from an earlier round would name the wrong one.
    optopt = 0;
    // "-": the directory comes back in its place, whatever POSIXLY_CORRECT
    // says; ":": a missing value is reported as ':'.
    const int c = getopt_long(argc, argv, "-:h", kLongOptions, nullptr);
    if (c == -1) break;
    const std::string_view value = optarg != nullptr ? optarg : "";
    bool ok = true;
    switch (c) {
      case 1:
        if (std::string error = operand(optarg); !error.empty()) return error;
        break;
      case 'h':
      case kHelpOption:
        // Returns at once, so no directory is needed and nothing after --help is looked at. An
        // error before it still wins: "--bogus --help" is reported as an unknown option.
        o.help = true;
        return {};
      case kVersionOption:
        o.version = true;
        return {};
      case kSound:
        // A base the board software could have left: no cross-links, no
        // headers on bad boards or without text, no replies to missing
        // messages. Deleted, expired and surplus messages remain.
        o.random.cross_linked_pct = 0;
        o.random.bad_header_pct = 0;
        o.random.dangling_reply_pct = 0;
        break;
      case kForce:
        o.force = true;
        break;
      case kMessages:
        ok = ParseNumber(value, o.random.messages) && o.random.messages >= 0 && o.random.messages <= 32767;
        break;
      case kTextRecords:
        // 0 is accepted and also skips the comparison with --messages below.
        ok = ParseNumber(value, o.random.text_records) && o.random.text_records >= 0 && o.random.text_records <= 65535;
        break;
      case kUsers:
        ok = ParseNumber(value, o.random.users) && o.random.users >= 0;
        break;
      case kBoards:
        ok = ParseNumber(value, o.random.boards) && o.random.boards >= 1 && o.random.boards <= 200;
        break;
      case kSeed:
        ok = ParseNumber(value, o.seed);
        break;
      case ':':
        // MinGW-w64's getopt_long reports a value given to a switch that
        // takes none here too, where glibc's reports it as unknown.
        if (TakesNoValue(optopt)) return LongName(optopt) + " takes no value";
        return "missing value after " + LongName(optopt);
      default:
        // Three cases: a long switch given a value ("--sound=1") leaves its own value, 256 or
        // more, in optopt; an unknown short option leaves its character; an unknown long option
        // leaves 0, and its text is taken from the argument getopt has just stepped past.
        if (optopt >= kMessages) return LongName(optopt) + " takes no value";
        if (optopt != 0) return "unknown option -" + std::string(1, static_cast<char>(optopt));
        return "unknown option " + std::string(argv[optind - 1]);
    }
    if (!ok) return "bad value " + std::string(value) + " for " + LongName(c);
  }
  // Reached with arguments left over when "--" ended the options, which is how a directory whose
  // name begins with a dash can be given.
  for (int i = optind; i < argc; ++i) {
    if (std::string error = operand(argv[i]); !error.empty()) return error;
  }
  if (!dir || dir->empty()) return "no directory given";
  o.dir = *dir;
  // Tested only after the loop, since the two options may come in either order. The default counts
  // too: "--text-records 300" alone fails against 500 messages.
  if (o.random.text_records != 0 && o.random.text_records < o.random.messages) {
    return "--text-records must be at least --messages";
  }
  return {};
}

// Why the board may not be written into `dir`: it holds files already (a
// live board, as likely as not) and --force was not given. Empty when it
// may: a directory that does not exist yet, or an empty one.
std::string RefusalOf(const Options& o) {
  std::error_code ec;
  if (!std::filesystem::exists(o.dir, ec) || o.force) return {};
  if (!std::filesystem::is_directory(o.dir, ec)) return {};  // Build reports it
  const std::filesystem::directory_iterator first(o.dir, ec);
  // Must come before the comparison with the end iterator: a failed open also yields the end
  // iterator, and an unreadable directory would pass for an empty one. main turns the exception
  // into exit code 1, not 73.
  if (ec) throw std::runtime_error("cannot read " + o.dir.string() + ": " + ec.message());
  if (first == std::filesystem::directory_iterator()) return {};
  return o.dir.string() +
         " holds files already (a board?): not written; give --force to write the sample board over them";
}

// The drovane a user can run as the summary prints it: the one beside this
// program when it was started by a path (a build directory, an unpacked
// tarball), else the one PATH finds, as it found this program.
std::string DrovaneCommand(const char* argv0) {
  const std::filesystem::path self = argv0 != nullptr ? argv0 : "";
  if (!self.has_parent_path()) return "drovane";
  std::error_code ec;
  const std::filesystem::path beside =
      std::filesystem::absolute(self, ec).lexically_normal().parent_path() / ("drovane" + self.extension().string());
  if (ec || !std::filesystem::is_regular_file(beside, ec)) return "drovane";
  return drovane::platform::CommandWord(std::filesystem::path(beside).make_preferred().string());
}

void PrintSummary(const Options& o, const fx::Description& d, const fx::Layout& base, const std::string& drovane) {
  int deleted = 0, received = 0, expired = 0, cross = 0, bad = 0, replies = 0, marked = 0;
  std::vector<int> on_board(201, 0);
  for (const fx::Message& m : d.messages) {
    deleted += (m.attr & drovane::kAttrDeleted) != 0;
    received += (m.attr & drovane::kAttrReceived) != 0;
    cross += m.start_rec.has_value();
    replies += m.reply_to != 0;
    bad += m.board < 1 || m.board > 200 || (m.num_recs && *m.num_recs < 1);
    marked += m.subject.find("Re: ") != std::string::npos || m.subject.find("RE: ") != std::string::npos ||
              m.subject.find("(r)") != std::string::npos;
    if (m.board >= 1 && m.board <= 200) {
      ++on_board[static_cast<std::size_t>(m.board)];
      const fx::Board& b = d.boards[static_cast<std::size_t>(m.board - 1)];
      const bool old = b.kill_old != 0 && m.age > b.kill_old;
      const bool old_received = (m.attr & drovane::kAttrReceived) && b.kill_rcvd != 0 && m.age > b.kill_rcvd;
      expired += !m.date && (old || old_received);
    }
  }
  const fx::Date today = *d.settings.today;
  std::printf("Wrote a sample board, seed %llu, dates counted back from %04d-%02d-%02d\n",
              static_cast<unsigned long long>(o.seed), today.year, today.month, today.day);
  std::printf("  %-32s MORVACFG.DAT (MsgPath %s), MSGCFG.DAT (%zu boards)\n", base.sys_dir.string().c_str(),
              base.msg_path.c_str(), base.boards.size());
  std::printf("  %-32s MSGHDR.BBS %zu headers (numbers %d to %d), MSGTXT.BBS %zu records,\n",
              base.msg_dir.string().c_str(), base.headers.size(),
              base.headers.empty() ? 0 : base.headers.front().MsgNum.Get(),
              base.headers.empty() ? 0 : base.headers.back().MsgNum.Get(), base.texts.size());
  std::printf("  %-32s MSGIDX.BBS, MSGTOIDX.BBS, MSGINFO.BBS, USERS.BBS %zu users, LASTREAD.BBS %zu records\n", "",
              base.users.size(), base.last_read.size());
  std::printf("  messages: %d deleted, %d received, %d past their board's age limits, %d cross-linked,\n", deleted,
              received, expired, cross);
  std::printf("            %d with a bad board or length, %d replies, %d subjects with a reply mark\n", bad, replies,
              marked);
  std::printf("  boards:   number  KeepCnt KillRcvd KillOld  messages  name\n");
  for (const fx::Board& b : d.boards) {
    std::printf("            %6d  %7u %8u %7u  %8d  %s\n", b.number, static_cast<unsigned>(b.keep_cnt),
                static_cast<unsigned>(b.kill_rcvd), static_cast<unsigned>(b.kill_old),
                on_board[static_cast<std::size_t>(b.number)], b.name.value_or("").c_str());
  }
  const std::string pack = drovane::platform::CommandLineIn(base.work_dir.string(), "MORVA", base.sys_dir.string(),
                                                            drovane + " -P -R -DEL -C -LOG");
  std::printf("Pack it with:\n  %s\n", pack.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  drovane::platform::OpenStandardStreams();
  Options options;
  const std::string error = Parse(argc, argv, options);
  if (!error.empty()) {
    std::fprintf(stderr, "drovane-mkboard: %s\n%sTry 'drovane-mkboard --help' for more information.\n", error.c_str(),
                 kSynopsis);
    return kUsageExit;
  }
  if (options.help) {
    std::fputs(kSynopsis, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("drovane-mkboard %s\n", drovane::kVersion);
    return 0;
  }
  try {
    if (const std::string refusal = RefusalOf(options); !refusal.empty()) {
      std::fprintf(stderr, "drovane-mkboard: %s\n", refusal.c_str());
      return kRefusedExit;
    }
    fx::Description description = fx::RandomBoard(options.seed, options.random);
    // Relative to the work directory, so that a copy of the board packs
    // itself rather than the board it was copied from.
    description.settings.msg_path_form = fx::MsgPathForm::kRelative;
    const fx::Layout base = fx::Build(description, options.dir);
    PrintSummary(options, description, base, DrovaneCommand(argc > 0 ? argv[0] : nullptr));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drovane-mkboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
