// The screen, seen from a terminal: the real binary run under script(1),
// which gives it a terminal of its own, with standard output and standard
// error sent to files, so that what script passes on is the screen alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "support/run_binary.h"
#include "support/screen_figures.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr const char* kScript = "/usr/bin/script";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string WithoutRunTime(const std::string& out) {
  return std::regex_replace(out, std::regex("\xFE RunTime: [^\r]*\r\n"), "");
}

// Where a board lies: MORVA, the current directory of a run, the root.
struct Place {
  fs::path root;
  fs::path sys;
  fs::path work;
};

Place PlaceOf(const fx::Layout& board) { return {board.root, board.sys_dir, board.work_dir}; }

// A run with a terminal: the screen as the terminal received it, standard
// output and error as the tool wrote them, the wall-clock time of the run.
struct TerminalRun {
  fx::RunResult script;
  std::string screen;
  std::string out;
  std::string err;
  double seconds = 0;
};

// With `stdout_on_terminal` standard output goes to the terminal too, and
// `out` stays empty.
TerminalRun RunOnTerminal(const std::string& program, const Place& place, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, bool stdout_on_terminal = false) {
  const fs::path out = place.root / "terminal.out";
  const fs::path err = place.root / "terminal.err";
  std::string command = "exec " + Quoted(program);
  for (const std::string& arg : args) command += " " + Quoted(arg);
  if (!stdout_on_terminal) command += " >" + Quoted(out.string());
  command += " 2>" + Quoted(err.string());
  fx::RunOptions options;
  options.env = env;
  options.env["MORVA"] = place.sys.string();
  options.cwd = place.work;
  TerminalRun run;
  const auto start = std::chrono::steady_clock::now();
  run.script = fx::RunProgram(kScript, {"-qc", command, "/dev/null"}, options);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.screen = run.script.out;
  if (!stdout_on_terminal) run.out = fx::ReadText(out);
  run.err = fx::ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

using Figure = fx::ScreenFigure;

// The run time a run reports on standard output, in seconds.
double ReportedRunTime(const std::string& out) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("RunTime: (\\d+) Min\\(s\\) (\\d+\\.\\d\\d) Secs"))) return -1;
  return std::stod(m[1].str()) * 60 + std::stod(m[2].str());
}

// A maximal board (32767 headers, 65535 text records), as the sample board
// maker writes it: the largest pack there is.
Place MaximalBoard(const fs::path& root) {
  const fx::RunResult made = fx::RunProgram(
      DROVANE_MKBOARD_BINARY,
      {root.string(), "--messages", "32767", "--text-records", "65535", "--users", "200", "--seed", "11"});
  EXPECT_TRUE(made.Exited(0)) << made;
  return {root, root / "sys", root / "work"};
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the terminal is a pseudo-terminal given by script(1): POSIX only";
#endif
    if (!fs::exists(kScript)) GTEST_SKIP() << "no script(1) to give the run a terminal";
  }
};

// Every figure drawn differs from the one it overwrites and looks like a
// figure, and the last one is a phase's last word, 100%. Returns how many
// were drawn beyond the one each phase's last figure may add to the rate
// (a figure held back is drawn before the cursor moves on).
std::size_t CheckFigures(const std::vector<Figure>& figures) {
  const std::regex figure(" {2,3}\\d{1,3}% *");
  std::size_t places = 0;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    EXPECT_TRUE(std::regex_match(figures[i].text, figure)) << i << ": \"" << figures[i].text << "\"";
    if (i > 0 && figures[i].after_figure) {
      EXPECT_NE(figures[i].text, figures[i - 1].text) << "figure " << i << " drawn again unchanged";
    } else {
      ++places;
    }
  }
  if (!figures.empty()) {
    EXPECT_TRUE(std::regex_match(figures.back().text, std::regex(" *100% *"))) << "\"" << figures.back().text << "\"";
  }
  return figures.size() - places;
}

// On the real clock: however fast the machine, the figures of the largest
// pack come at most ten times a second of the run (and one more where a
// phase's last figure was held back), the run's last figure is its 100%,
// and standard output is the same as without a terminal.
TEST_F(TerminalTest, ProgressFiguresAtMostTenTimesASecond) {
  fx::TempDir dir;
  fx::TempDir twin_dir;
  const Place board = MaximalBoard(dir.path());
  const Place twin = MaximalBoard(twin_dir.path());
  const std::vector<std::string> args = {"-P", "-R", "-DEL"};
  const TerminalRun run = RunOnTerminal(DROVANE_BINARY, board, args, {{"TERM", "xterm"}});
  ASSERT_TRUE(run.script.Exited(0)) << run.script;
  ASSERT_TRUE(Contains(run.out, "\xFE Packing Complete\r\n")) << run.out;
  EXPECT_EQ(run.err, "");

  const std::vector<Figure> figures = fx::FiguresOn(run.screen);
  EXPECT_GE(figures.size(), 1u) << "the first figure is always drawn";
  const std::size_t drawn = CheckFigures(figures);
  EXPECT_LE(static_cast<double>(drawn), 2 + 10 * run.seconds) << drawn << " figures in " << run.seconds << " s";

  fx::RunOptions plain;
  plain.env = {{"MORVA", twin.sys.string()}};
  plain.cwd = twin.work;
  const fx::RunResult piped = fx::RunDrovane(args, plain);
  ASSERT_TRUE(piped.Exited(0)) << piped;
  EXPECT_EQ(WithoutRunTime(run.out),
            ReplaceAll(WithoutRunTime(piped.out), twin_dir.path().string(), dir.path().string()));
}

// On the test build's clock, which moves a hundredth of a second at every
// reading, the same pack lasts tens of seconds by that clock: the figures
// keep coming, each one changed, never more than ten a second of it.
TEST_F(TerminalTest, ProgressFiguresOnASlowMachine) {
  fx::TempDir dir;
  const Place board = MaximalBoard(dir.path());
  const TerminalRun run = RunOnTerminal(DROVANE_FAULTY_BINARY, board, {"-P", "-R", "-DEL"},
                                        {{"TERM", "xterm"}, {"DROVANE_FAULT_CLOCK_STEP", "0.01"}});
  ASSERT_TRUE(run.script.Exited(0)) << run.script;
  const double seconds = ReportedRunTime(run.out);
  ASSERT_GT(seconds, 5) << run.out;
  const std::vector<Figure> figures = fx::FiguresOn(run.screen);
  const std::size_t drawn = CheckFigures(figures);
  EXPECT_LE(static_cast<double>(drawn), 1 + 10 * seconds) << drawn << " figures in " << seconds << " s";
  // Each phase shows its figure moving, not one figure for the run.
  EXPECT_GE(figures.size(), 50u) << seconds << " s";
}

// The last-read counter is redrawn on standard output's line when that is
// the terminal: like the figures, at most ten times a second and its last
// value always, however many users there are.
TEST_F(TerminalTest, TheLastReadCounterIsThrottled) {
  fx::TempDir dir;
  fx::RandomOptions options;
  options.messages = 200;
  options.users = 5000;
  options.deleted_pct = 20;
  const fx::Layout board = fx::Build(fx::RandomBoard(3, options), dir.path());
  const TerminalRun run = RunOnTerminal(DROVANE_BINARY, PlaceOf(board), {"-P", "-R"}, {{"TERM", "xterm"}}, true);
  ASSERT_TRUE(run.script.Exited(0)) << run.script;
  ASSERT_TRUE(Contains(run.screen, "Packing Complete")) << fx::Escaped(run.screen);
  EXPECT_EQ(run.err, "");
  const std::regex counter("\r\xFE Updating Lastread Pointers \\[(\\d+)\\]");
  std::vector<int> drawn;
  for (std::sregex_iterator it(run.screen.begin(), run.screen.end(), counter), end; it != end; ++it) {
    drawn.push_back(std::stoi((*it)[1].str()));
  }
  ASSERT_FALSE(drawn.empty()) << fx::Escaped(run.screen);
  EXPECT_LE(static_cast<double>(drawn.size()), 2 + 10 * run.seconds) << drawn.size() << " in " << run.seconds << " s";
  EXPECT_EQ(drawn.back(), 4999) << "the last value is drawn";
}

// NO_COLOR (set to anything, even nothing) and TERM=dumb: no colour, no
// clearing, no escape sequence at all; the text and the figures still come,
// the figures overwritten by backspaces. Standard output is the same.
TEST_F(TerminalTest, PlainTerminals) {
  struct Run {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> screen_has;    // on every terminal
    std::vector<std::string> coloured_has;  // on a terminal that is not plain
  };
  const Run runs[] = {
      {"help screen", {"-?"}, {}, {"\x1b[2J\x1b[H"}},
      {"write-in-place pack",
       {"-P", "-W", "-R"},
       {"(WARNING: DO NOT DISTURB)"},
       {"\x1b[2J", "\x1b[0;1;5;33m",
        "\x1b"
        "7"}},
  };
  const std::vector<std::pair<const char*, std::map<std::string, std::string>>> plain_terminals = {
      {"NO_COLOR=1", {{"TERM", "xterm"}, {"NO_COLOR", "1"}}},
      {"NO_COLOR empty", {{"TERM", "xterm"}, {"NO_COLOR", ""}}},
      {"TERM=dumb", {{"TERM", "dumb"}}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    fx::Description d;
    d.messages = {{.num = 1, .text = {"kept"}}, {.num = 2, .attr = kAttrDeleted}, {.num = 3, .board = 2}};
    fx::TempDir coloured_dir;
    const fx::Layout coloured_board = fx::Build(d, coloured_dir.path());
    const TerminalRun coloured = RunOnTerminal(DROVANE_BINARY, PlaceOf(coloured_board), r.args, {{"TERM", "xterm"}});
    ASSERT_TRUE(coloured.script.Exited(0)) << coloured.script;
    for (const std::string& part : r.screen_has) EXPECT_TRUE(Contains(coloured.screen, part)) << part;
    for (const std::string& part : r.coloured_has) EXPECT_TRUE(Contains(coloured.screen, part)) << part;

    for (const auto& [name, env] : plain_terminals) {
      SCOPED_TRACE(name);
      fx::TempDir dir;
      const fx::Layout board = fx::Build(d, dir.path());
      const TerminalRun plain = RunOnTerminal(DROVANE_BINARY, PlaceOf(board), r.args, env);
      ASSERT_TRUE(plain.script.Exited(0)) << plain.script;
      EXPECT_FALSE(Contains(plain.screen, "\x1b")) << fx::Escaped(plain.screen);
      for (const std::string& part : r.screen_has) EXPECT_TRUE(Contains(plain.screen, part)) << part;
      if (r.args[0] == "-P") {
        // A figure, then as many backspaces as it has characters.
        EXPECT_TRUE(std::regex_search(plain.screen, std::regex(" {2,3}\\d{1,3}% *\b+"))) << fx::Escaped(plain.screen);
      }
      EXPECT_EQ(WithoutRunTime(plain.out),
                ReplaceAll(WithoutRunTime(coloured.out), coloured_dir.path().string(), dir.path().string()));
    }
  }
}

}  // namespace
}  // namespace drovane
