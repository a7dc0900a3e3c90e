// The Windows build packs as the Linux one does, and its locks keep a
// second run out of a base a pack holds. First: the same seeded sample
// board (drovane-mkboard) packed by drovane and, under wine, by drovane.exe
// with the same switches, in every mode, leaves the seven base files byte
// for byte the same, with the same standard output and exit code (the board's
// own directory, which differs, and the run time set aside).
//
// Needs the Windows build: configure with
// -DDROVANE_WINDOWS_BUILD=/path/to/build-windows (make test-windows does);
// skipped without it, without wine, or without a wine prefix set up for the
// run (tools/test-windows.sh makes one).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board_builder/base_files.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

namespace {

constexpr const char* kBaseFiles[] = {"MSGHDR.BBS",  "MSGTXT.BBS",   "MSGIDX.BBS", "MSGTOIDX.BBS",
                                      "MSGINFO.BBS", "LASTREAD.BBS", "USERS.BBS"};

struct Case {
  const char* name;
  std::vector<std::string> switches;
};

struct Board {
  const char* name;
  std::vector<std::string> options;  // for drovane-mkboard
};

const Case kCases[] = {
    {"Pack", {"-P"}},
    {"PackRenumber", {"-P", "-R"}},
    {"PackRenumberDelete", {"-P", "-R", "-DEL"}},
    {"PackRenumberCrossLinks", {"-P", "-R", "-C"}},
    {"PackRenumberInPlace", {"-P", "-R", "-W"}},
    {"Reindex", {"-I"}},
};

// A board with every kind of damage the maker lays out, and a sound one
// with more text than messages.
const Board kBoards[] = {
    {"Damaged", {"--messages", "600", "--users", "15", "--seed", "1994"}},
    {"Sound",
     {"--messages", "900", "--users", "40", "--boards", "20", "--text-records", "4000", "--sound", "--seed",
      "20261222"}},
};

// For the test's messages: the name, not the bytes.
void PrintTo(const Board& board, std::ostream* os) { *os << board.name; }
void PrintTo(const Case& mode, std::ostream* os) { *os << mode.name; }

fs::path WindowsBuild() { return fs::path(DROVANE_WINDOWS_BUILD); }

std::string Wine() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const fs::path wine = fs::path(dir) / "wine";
    if (fs::exists(wine)) return wine.string();
  }
  return {};
}

// What wine needs of the test's environment: its prefix, and a quiet run.
std::map<std::string, std::string> WineEnv() {
  std::map<std::string, std::string> env{{"WINEDEBUG", "-all"}};
  for (const char* name : {"WINEPREFIX", "HOME"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

// Standard output with the board's directory turned into one word, and
// without the run time.
std::string Comparable(std::string out, const fs::path& root) {
  const std::string dir = root.string();
  for (std::size_t at = out.find(dir); at != std::string::npos; at = out.find(dir, at))
    out.replace(at, dir.size(), "<BOARD>");
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(start, end - start);
    if (line.find("RunTime:") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// Runs `program` of the Windows build under wine with `args`.
fx::RunResult RunWindows(const char* program, const std::vector<std::string>& args, fx::RunOptions options) {
  std::vector<std::string> wine_args{(WindowsBuild() / program).string()};
  wine_args.insert(wine_args.end(), args.begin(), args.end());
  for (const auto& [name, value] : WineEnv()) options.env[name] = value;
  options.timeout = std::chrono::seconds(120);
  return fx::RunProgram(Wine(), wine_args, options);
}

// Why a test cannot run here, or empty when it can.
std::string WhyNotHere(const char* program) {
  if (WindowsBuild().empty() || !fs::exists(WindowsBuild() / program)) {
    return std::string("no ") + program + " in a Windows build (DROVANE_WINDOWS_BUILD)";
  }
  if (Wine().empty()) return "no wine";
  // A prefix of the test's own, never the user's ~/.wine.
  if (std::getenv("WINEPREFIX") == nullptr) return "no WINEPREFIX (make test-windows sets one up)";
  return {};
}

void MakeBoard(const fs::path& root, const Board& board) {
  std::vector<std::string> args{root.string()};
  args.insert(args.end(), board.options.begin(), board.options.end());
  const fx::RunResult made = fx::RunProgram(DROVANE_MKBOARD_BINARY, args);
  ASSERT_TRUE(made.Exited(0)) << made;
}

fx::RunOptions OptionsIn(const fs::path& root, std::map<std::string, std::string> env = {}) {
  fx::RunOptions options;
  options.env = std::move(env);
  options.env["MORVA"] = (root / "sys").string() + "/";
  options.cwd = root / "work";
  return options;
}

class WindowsEquivalence : public testing::TestWithParam<std::tuple<Board, Case>> {};

TEST_P(WindowsEquivalence, LeavesTheSameBaseAndSaysTheSame) {
  if (const std::string why = WhyNotHere("drovane.exe"); !why.empty()) GTEST_SKIP() << why;
  const auto& [board, mode] = GetParam();

  fx::TempDir dir;
  const fs::path linux_root = dir.path() / "linux";
  const fs::path windows_root = dir.path() / "windows";
  ASSERT_NO_FATAL_FAILURE(MakeBoard(linux_root, board));
  ASSERT_NO_FATAL_FAILURE(MakeBoard(windows_root, board));
  for (const char* name : kBaseFiles) {
    ASSERT_EQ(fx::ReadBytes(linux_root / "msg" / name), fx::ReadBytes(windows_root / "msg" / name))
        << name << ": the maker gave two boards of one seed apart";
  }

  const fx::RunResult on_linux = fx::RunDrovane(mode.switches, OptionsIn(linux_root));
  const fx::RunResult on_windows = RunWindows("drovane.exe", mode.switches, OptionsIn(windows_root));

  ASSERT_FALSE(on_windows.signaled) << on_windows;
  EXPECT_EQ(on_linux.exit_code, on_windows.exit_code) << "Linux: " << on_linux << "Windows: " << on_windows;
  EXPECT_EQ(fx::Escaped(Comparable(on_linux.out, linux_root)), fx::Escaped(Comparable(on_windows.out, windows_root)));
  EXPECT_EQ(on_linux.err, on_windows.err);
  for (const char* name : kBaseFiles) {
    const fs::path linux_file = linux_root / "msg" / name;
    const fs::path windows_file = windows_root / "msg" / name;
    ASSERT_EQ(fs::exists(linux_file), fs::exists(windows_file)) << name;
    EXPECT_TRUE(fx::ReadBytes(linux_file) == fx::ReadBytes(windows_file)) << name << " differs";
  }
  // Nothing left behind on one side that the other does not leave.
  for (const char* sub : {"msg", "work"}) {
    std::vector<std::string> linux_names;
    std::vector<std::string> windows_names;
    for (const auto& e : fs::directory_iterator(linux_root / sub)) linux_names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(windows_root / sub)) {
      windows_names.push_back(e.path().filename().string());
    }
    std::sort(linux_names.begin(), linux_names.end());
    std::sort(windows_names.begin(), windows_names.end());
    EXPECT_EQ(linux_names, windows_names) << sub;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, WindowsEquivalence,
                         testing::Combine(testing::ValuesIn(kBoards), testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Board, Case>>& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// drovane-check.exe reads a board as drovane-check does: the same listing,
// the same findings and the same exit code, for each of its commands.
TEST(WindowsCheckTool, ListsAndChecksABoardAsOnLinux) {
  if (const std::string why = WhyNotHere("drovane-check.exe"); !why.empty()) GTEST_SKIP() << why;
  for (const Board& board : kBoards) {
    SCOPED_TRACE(board.name);
    fx::TempDir dir;
    const fs::path root = dir.path() / "board";
    ASSERT_NO_FATAL_FAILURE(MakeBoard(root, board));
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{{"list", "--summary"},
                                                                                         {"list"},
                                                                                         {"check"},
                                                                                         {"preview", "-R", "-DEL"},
                                                                                         {"check", "--json"},
                                                                                         {"list", "--text", "3"}}) {
      SCOPED_TRACE(testing::PrintToString(command));
      const fx::RunResult on_linux = fx::RunProgram(DROVANE_CHECK_BINARY, command, OptionsIn(root));
      const fx::RunResult on_windows = RunWindows("drovane-check.exe", command, OptionsIn(root));
      EXPECT_EQ(on_linux.exit_code, on_windows.exit_code) << "Linux: " << on_linux << "Windows: " << on_windows;
      EXPECT_EQ(fx::Escaped(on_linux.out), fx::Escaped(on_windows.out));
      EXPECT_EQ(on_linux.err, on_windows.err);
    }
  }
}

// The lines of a fault trace (one per operation, "index kind path").
std::vector<std::string> TraceLines(const fs::path& trace) {
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stop request (SIGINT, as the C runtime delivers Ctrl+C) while a pack in
// place writes holds off until the next safe point, where the run stops
// with 128 + the signal; the next run finishes the pack, and the base is
// what the Linux build makes of it in one go.
TEST(WindowsStops, AStopWhileThePackWritesWaitsForASafePointAndTheNextRunFinishes) {
  if (const std::string why = WhyNotHere("drovane_faulty.exe"); !why.empty()) GTEST_SKIP() << why;
  const Board& board = kBoards[0];
  const std::vector<std::string> pack = {"-P", "-W", "-R", "-DEL"};
  fx::TempDir dir;
  const fs::path reference = dir.path() / "reference";
  ASSERT_NO_FATAL_FAILURE(MakeBoard(reference, board));
  const fs::path trace = dir.path() / "trace";
  const fx::RunResult traced =
      RunWindows("drovane_faulty.exe", pack, OptionsIn(reference, {{"DROVANE_FAULT_TRACE", trace.string()}}));
  ASSERT_TRUE(traced.Exited(0)) << traced;
  const fs::path on_linux = dir.path() / "linux";
  ASSERT_NO_FATAL_FAILURE(MakeBoard(on_linux, board));
  ASSERT_TRUE(fx::RunDrovane(pack, OptionsIn(on_linux)).Exited(0));

  // The first, a middle and the last write of the pack.
  std::vector<std::int64_t> writes;
  const std::vector<std::string> lines = TraceLines(trace);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" write ") != std::string::npos) writes.push_back(static_cast<std::int64_t>(i) + 1);
  }
  ASSERT_GE(writes.size(), 3u);
  for (const std::int64_t at : {writes.front(), writes[writes.size() / 2], writes.back()}) {
    SCOPED_TRACE("signal before operation " + std::to_string(at) + ": " + lines[static_cast<std::size_t>(at - 1)]);
    const fs::path root = dir.path() / ("stopped-" + std::to_string(at));
    ASSERT_NO_FATAL_FAILURE(MakeBoard(root, board));
    const fx::RunResult stopped = RunWindows(
        "drovane_faulty.exe", pack, OptionsIn(root, {{"DROVANE_FAULT", "signal:" + std::to_string(at) + ":2"}}));
    EXPECT_TRUE(stopped.Exited(128 + 2)) << stopped;
    EXPECT_NE(stopped.out.find("Stopped at a safe point"), std::string::npos) << stopped;
    const fx::RunResult finished = RunWindows("drovane.exe", pack, OptionsIn(root));
    EXPECT_TRUE(finished.Exited(0)) << finished;
    for (const char* name : kBaseFiles) {
      EXPECT_TRUE(fx::ReadBytes(root / "msg" / name) == fx::ReadBytes(on_linux / "msg" / name)) << name << " differs";
    }
  }
}

// The locks between two Windows processes: a pack paused in the middle of
// writing its first copy holds the base (share modes) and the directory,
// so that every job of a second run is refused with "access denied" and
// changes nothing; let go, the first pack completes as on Linux.
TEST(WindowsLocks, ASecondRunAgainstAPackInProgressIsRefusedAndTheFirstCompletes) {
  if (const std::string why = WhyNotHere("drovane_faulty.exe"); !why.empty()) GTEST_SKIP() << why;
  const Board& board = kBoards[0];
  const std::vector<std::string> pack = {"-P", "-R", "-DEL", "-C"};
  fx::TempDir dir;
  const fs::path reference = dir.path() / "reference";
  const fs::path paused = dir.path() / "paused";
  ASSERT_NO_FATAL_FAILURE(MakeBoard(reference, board));
  ASSERT_NO_FATAL_FAILURE(MakeBoard(paused, board));

  // Where to pause: the first write of MSGHDR.TMP, from a traced run.
  const fs::path trace = dir.path() / "trace";
  const fx::RunResult traced =
      RunWindows("drovane_faulty.exe", pack, OptionsIn(reference, {{"DROVANE_FAULT_TRACE", trace.string()}}));
  ASSERT_TRUE(traced.Exited(0)) << traced;
  std::int64_t pause_at = 0;
  {
    std::ifstream in(trace);
    std::string line;
    for (std::int64_t n = 1; std::getline(in, line); ++n) {
      if (line.find(" write ") != std::string::npos && line.find("MSGHDR.TMP") != std::string::npos) {
        pause_at = n;
        break;
      }
    }
  }
  ASSERT_GT(pause_at, 0) << "the pack writes MSGHDR.TMP";

  const fs::path marker = dir.path() / "marker";
  auto first = std::async(std::launch::async, [&] {
    return RunWindows("drovane_faulty.exe", pack,
                      OptionsIn(paused, {{"DROVANE_FAULT", "pause:" + std::to_string(pause_at)},
                                         {"DROVANE_FAULT_PAUSE", marker.string()}}));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline &&
         first.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
  }
  ASSERT_TRUE(fs::exists(marker)) << "the first run did not reach its pause";

  std::vector<std::vector<std::uint8_t>> before;
  for (const char* name : kBaseFiles) before.push_back(fx::ReadBytes(paused / "msg" / name));
  for (const std::vector<std::string>& job :
       std::vector<std::vector<std::string>>{{"-P", "-R", "-DEL"}, {"-P", "-W", "-R", "-DEL"}, {"-I"}}) {
    SCOPED_TRACE(testing::PrintToString(job));
    const fx::RunResult second = RunWindows("drovane.exe", job, OptionsIn(paused));
    EXPECT_TRUE(second.Exited(5)) << second;
    EXPECT_NE(second.out.find("ERROR NUMBER   :5"), std::string::npos) << second;
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_TRUE(fx::ReadBytes(paused / "msg" / kBaseFiles[i]) == before[i]) << kBaseFiles[i] << " changed";
    }
  }
  fs::remove(marker);
  const fx::RunResult done = first.get();
  EXPECT_TRUE(done.Exited(0)) << done;
  for (const char* name : kBaseFiles) {
    EXPECT_TRUE(fx::ReadBytes(paused / "msg" / name) == fx::ReadBytes(reference / "msg" / name)) << name << " differs";
  }
}

}  // namespace
