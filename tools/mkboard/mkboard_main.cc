// drovane-mkboard: the fixture builder as a program. Writes a complete board
// of a given size and seed, with enough deleted, expired, received, surplus,
// cross-linked and reply messages that a pack with -P -R -DEL -C -LOG has
// visible work everywhere.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"

namespace fx = drovane::fixture;

namespace {

constexpr char kUsage[] =
    "usage: drovane-mkboard DIR [--messages N] [--text-records N] [--users N] [--seed S] [--boards N] [--sound]\n"
    "  Writes a sample board into DIR: sys/ (MORVACFG.DAT, MSGCFG.DAT), msg/ (the\n"
    "  message base, USERS.BBS, LASTREAD.BBS) and work/ (to run the tool from).\n"
    "  --messages N      headers, 0 to 32767 (default 500)\n"
    "  --text-records N  size of MSGTXT.BBS, N to 65535 (default three per message)\n"
    "  --users N         users (default 20)\n"
    "  --boards N        boards that carry messages, 1 to 200 (default 8)\n"
    "  --seed S          the same seed gives the same board (dates count back from today)\n"
    "  --sound           no cross-links, bad headers or replies to missing messages\n";

struct Options {
  std::filesystem::path dir;
  fx::RandomOptions random;
  std::uint64_t seed = 1;
};

template <class T>
bool ParseNumber(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns an error text, empty when the arguments are good.
std::string Parse(int argc, char** argv, Options& o) {
  o.random.messages = 500;
  o.random.users = 20;
  o.random.boards = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--") {
      if (!o.dir.empty()) return "more than one directory given";
      o.dir = arg;
      continue;
    }
    if (arg == "--sound") {
      // A base the board software could have left: no cross-links, no
      // headers on bad boards or without text, no replies to missing
      // messages. Deleted, expired and surplus messages remain.
      o.random.cross_linked_pct = 0;
      o.random.bad_header_pct = 0;
      o.random.dangling_reply_pct = 0;
      continue;
    }
    if (i + 1 >= argc) return "missing value after " + std::string(arg);
    const std::string_view value = argv[++i];
    bool ok = false;
    if (arg == "--messages") {
      ok = ParseNumber(value, o.random.messages) && o.random.messages >= 0 && o.random.messages <= 32767;
    } else if (arg == "--text-records") {
      ok = ParseNumber(value, o.random.text_records) && o.random.text_records >= 0 && o.random.text_records <= 65535;
    } else if (arg == "--users") {
      ok = ParseNumber(value, o.random.users) && o.random.users >= 0;
    } else if (arg == "--boards") {
      ok = ParseNumber(value, o.random.boards) && o.random.boards >= 1 && o.random.boards <= 200;
    } else if (arg == "--seed") {
      ok = ParseNumber(value, o.seed);
    } else {
      return "unknown option " + std::string(arg);
    }
    if (!ok) return "bad value " + std::string(value) + " for " + std::string(arg);
  }
  if (o.dir.empty()) return "no directory given";
  if (o.random.text_records != 0 && o.random.text_records < o.random.messages) {
    return "--text-records must be at least --messages";
  }
  return {};
}

void PrintSummary(const Options& o, const fx::Description& d, const fx::Layout& base) {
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
  std::printf("  %-32s MORVACFG.DAT (MsgPath %s), MSGCFG.DAT (%zu boards)\n", base.sys_dir.c_str(),
              base.msg_path.c_str(), base.boards.size());
  std::printf("  %-32s MSGHDR.BBS %zu headers (numbers %d to %d), MSGTXT.BBS %zu records,\n", base.msg_dir.c_str(),
              base.headers.size(), base.headers.empty() ? 0 : base.headers.front().MsgNum.Get(),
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
  std::printf("Pack it with:\n  cd %s && MORVA=%s drovane -P -R -DEL -C -LOG\n", base.work_dir.c_str(),
              base.sys_dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  const std::string error = Parse(argc, argv, options);
  if (!error.empty()) {
    std::fprintf(stderr, "drovane-mkboard: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  try {
    const fx::Description description = fx::RandomBoard(options.seed, options.random);
    const fx::Layout base = fx::Build(description, options.dir);
    PrintSummary(options, description, base);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "drovane-mkboard: %s\n", e.what());
    return 1;
  }
  return 0;
}
