// The words on standard error, and a copy of the base to try a pack on,
// seen from outside: the real binary run on boards built in temporary
// directories, standard output held to the form it always had.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/in_place_records.h"
#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "run/version.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/other_holder.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

const std::string kB = "\xFE ";  // the status line lead
const std::string kBanner = std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion + "\r\n\r\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Four messages on two boards, the second and the fourth deleted, and a
// user who read up to the third: a pack drops two and, with -R, moves the
// user's pointer.
fx::Description BoardWithDrops() {
  fx::Description d;
  d.messages = {{.num = 1, .text = {"first"}},
                {.num = 2, .attr = kAttrDeleted, .text = {"second"}},
                {.num = 3, .board = 2, .text = {"third"}},
                {.num = 4, .board = 2, .attr = kAttrDeleted, .text = {"fourth"}}};
  d.users = {{.high_msg_read = 3, .last_read = {{1, 1}, {2, 3}}}};
  return d;
}

// Every entry of a directory: its name, and the bytes of a file, with the
// modification time.
fx::DirectorySnapshot SnapshotOf(const fs::path& dir) { return fx::SnapshotOf(dir, {.times = true}); }

// The status lines with the run time, which differs from run to run, left
// out.
std::string WithoutRunTime(const std::string& out) {
  return std::regex_replace(out, std::regex("\xFE RunTime: [^\r]*\r\n"), "");
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---------------------------------------------------------------------------
// One line on standard error for each kind of ending that is not a plain
// success, and none for a plain success.

struct StderrCase {
  const char* what;
  std::vector<std::string> args;
  std::function<void(fx::Description&)> describe{};      // a change to the board
  std::function<void(const fx::Layout&)> after_build{};  // a change to its files
  std::map<std::string, std::string> env{};
  int exit_code = 0;
  std::string err;
  std::optional<std::string> out_contains{};  // a line standard output still has
};

TEST(Diagnostics, OneLineOnStandardErrorPerCase) {
  const std::vector<StderrCase> cases = {
      {.what = "a pack that works says nothing", .args = {"-P", "-R", "-DEL"}, .err = ""},
      {.what = "an index rebuild that works says nothing", .args = {"-I"}, .err = ""},
      {.what = "a missing index file is named",
       .args = {"-P"},
       .after_build = [](const fx::Layout& b) { fs::remove(b.MsgFile("MSGIDX.BBS")); },
       .exit_code = 2,
       .err = "drovane: MSGIDX.BBS: File not found (error 2)\n",
       .out_contains = kB + "DOS ERROR      :File not found\r\n"},
      {.what = "a missing header file is named",
       .args = {"-I"},
       .after_build = [](const fx::Layout& b) { fs::remove(b.MsgFile("MSGHDR.BBS")); },
       .exit_code = 2,
       .err = "drovane: MSGHDR.BBS: File not found (error 2)\n"},
      {.what = "a missing configuration is named",
       .args = {"-P"},
       .describe = [](fx::Description& d) { d.settings.config_place = fx::ConfigPlace::kNowhere; },
       .exit_code = 2,
       .err = "drovane: MORVACFG.DAT: File not found (error 2)\n"},
#ifndef _WIN32  // wine cannot make the link, and follows the host's
      {.what = "a base file that is a link is named",
       .args = {"-P"},
       .after_build =
           [](const fx::Layout& b) {
             fs::rename(b.MsgFile("MSGTOIDX.BBS"), b.root / "elsewhere");
             fs::create_symlink(b.root / "elsewhere", b.msg_dir / "MSGTOIDX.BBS");
           },
       .exit_code = 5,
       .err = "drovane: MSGTOIDX.BBS: is a symbolic link: not used (error 5)\n",
       .out_contains = kB + "MSGTOIDX.BBS is a symbolic link: not packed\r\n"},
#endif
      {.what = "a message base directory that is not there is named",
       .args = {"-I"},
       .describe = [](fx::Description& d) { d.settings.msg_path = "/no/such/dir/"; },
       .exit_code = 3,
       .err = "drovane: /no/such/dir/: Path not found (error 3)\n"},
      {.what = "an undefined drive names the variable to set",
       .args = {"-P", "-LOG"},
       .describe = [](fx::Description& d) { d.settings.msg_path = "q:\\MSG\\"; },
       .exit_code = 1,
       .err = "drovane: drive Q: is not defined: set MORVA_DRIVE_Q to its directory\n",
       .out_contains = kB + "Drive has less than 20 K free\r\n"},
#ifdef _WIN32
      // An empty variable is no variable on Windows: drive C: is the
      // system's own there, so a drive that is not there stands in for it.
      {.what = "a drive defined as empty is not defined",
       .args = {"-I"},
       .describe = [](fx::Description& d) { d.settings.msg_path = "R:MSG"; },
       .env = {{"MORVA_DRIVE_R", ""}},
       .exit_code = 1,
       .err = "drovane: drive R: is not defined: set MORVA_DRIVE_R to its directory\n"},
#else
      {.what = "a drive defined as empty is not defined",
       .args = {"-I"},
       .describe = [](fx::Description& d) { d.settings.msg_path = "C:MSG"; },
       .env = {{"MORVA_DRIVE_C", ""}},
       .exit_code = 1,
       .err = "drovane: drive C: is not defined: set MORVA_DRIVE_C to its directory\n"},
#endif
      {.what = "a full drive that is defined says so",
       .args = {"-P"},
       .env = {{"DROVANE_FAULT_FREE_SPACE", "20479"}},
       .exit_code = 1,
       .err = "drovane: the message base drive has less than 20 K free\n"},
      {.what = "without a job unknown arguments are named and ignored",
       .args = {"-x", "-R", "/Q", "--RENUMBER", "-", "pack", ""},
       .err = "drovane: unknown argument -x: ignored\n"
              "drovane: unknown argument /Q: ignored\n"
              "drovane: unknown argument --RENUMBER: ignored\n"
              "drovane: unknown argument -: ignored\n"
              "drovane: no -P or -I given: nothing done\n",
       .out_contains = "-p........Tells Drovane to pack the message base.\r\n"},
      {.what = "with a job plain words are still ignored",
       .args = {"pack", "-P", "now", ""},
       .err = "",
       .out_contains = kB + "Packing Complete\r\n"},
      {.what = "every switch in any letter case is known",
       .args = {"-p", "-r", "-Del", "-c", "-log", "-?", "-H", "--Help", "-dry", "--Dry-Run"},
       .err = ""},
      {.what = "arguments without a job do nothing",
       .args = {"-R", "-LOG"},
       .err = "drovane: no -P or -I given: nothing done\n",
       .out_contains = "-p........Tells Drovane to pack the message base.\r\n"},
      {.what = "an unknown argument alone does nothing either",
       .args = {"/P"},
       .err = "drovane: unknown argument /P: ignored\n"
              "drovane: no -P or -I given: nothing done\n"},
      {.what = "help asked for is no mistake", .args = {"-h"}, .err = ""},
  };
  for (const StderrCase& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    fx::Description d = BoardWithDrops();
    if (c.describe) c.describe(d);
    const fx::Layout board = fx::Build(d, dir.path());
    if (c.after_build) c.after_build(board);
    const fx::RunResult run = c.env.count("DROVANE_FAULT_FREE_SPACE") != 0 ? fx::RunFaultyDrovane(board, c.args, c.env)
                                                                           : fx::RunDrovane(board, c.args, c.env);
    EXPECT_TRUE(run.Exited(c.exit_code)) << run;
    EXPECT_EQ(run.err, c.err) << run;
    if (c.out_contains) {
      EXPECT_TRUE(Contains(run.out, *c.out_contains)) << run;
    }
  }
}

// Standard output is what it was without the new words: an unknown
// argument changes nothing there, nor does a failure's line on standard
// error.
TEST(Diagnostics, StandardOutputKeepsItsForm) {
  struct Case {
    const char* what;
    std::vector<std::string> plain;
    std::vector<std::string> noisy;
    bool named;  // whether standard error names the extra argument
  };
  const Case cases[] = {
      {"a pack", {"-P", "-R", "-DEL", "-LOG"}, {"-P", "Q", "-R", "x", "-DEL", "-LOG"}, false},
      {"an index rebuild", {"-I"}, {"-I", "index"}, false},
      {"the help screen", {"-LOG"}, {"-LOG", "-help"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir plain_dir;
    fx::TempDir noisy_dir;
    const fx::Layout plain_board = fx::Build(BoardWithDrops(), plain_dir.path());
    const fx::Layout noisy_board = fx::Build(BoardWithDrops(), noisy_dir.path());
    const fx::RunResult plain = fx::RunDrovane(plain_board, c.plain);
    const fx::RunResult noisy = fx::RunDrovane(noisy_board, c.noisy);
    ASSERT_TRUE(plain.Exited(0)) << plain;
    ASSERT_TRUE(noisy.Exited(0)) << noisy;
    EXPECT_EQ(noisy.err.empty(), !c.named) << noisy;
    // The board's own path is part of the directory lines.
    EXPECT_EQ(WithoutRunTime(noisy.out),
              ReplaceAll(WithoutRunTime(plain.out), plain_dir.path().string(), noisy_dir.path().string()));
  }
}

TEST(Diagnostics, HelpAndVersion) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
  const fx::RunResult classic = fx::RunDrovane(board, {"-?"});
  ASSERT_TRUE(classic.Exited(0)) << classic;
  ASSERT_EQ(classic.out.rfind(kBanner + "DROVANE " + kVersion + " COMMAND SWITCHES:\r\n", 0), 0u) << classic;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"--help"}, {"-H"}, {"--HELP", "-P"}}) {
    SCOPED_TRACE(args[0]);
    const fx::RunResult run = fx::RunDrovane(board, args);
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out, classic.out);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_FALSE(fs::exists(board.WorkFile("drovane.log")));

  // --version reads nothing: no MORVA, no configuration, an empty
  // directory left empty, whatever else the command line holds.
  fx::TempDir empty;
  fx::RunOptions bare;
  bare.cwd = empty.path();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--VERSION"}, {"-P", "-R", "--version"}, {"-I", "--Version", "-?"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fx::RunResult run = fx::RunDrovane(args, bare);
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out, std::string("drovane ") + kVersion + "\n");
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));

  // Help, too, works where there is no board: the same screen, and no
  // error report left behind.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-?"}, {"--help"}, {"-P", "-h"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fx::RunResult run = fx::RunDrovane(args, bare);
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out, classic.out);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// With a job to do, an argument that looks like a switch and is none may be
// a mistyped -DRY: the run stops before it reads or writes anything, with
// the help screen, rather than pack for real.
TEST(Diagnostics, AnUnknownSwitchWithAJobDoesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"-P", "-R", "-DEL", "--dry"}, "--dry"},
      {{"-P", "-R", "-DEL", "-DYR"}, "-DYR"},
      {{"-P", "--dryrun", "-LOG"}, "--dryrun"},
      {{"-P", "-dry-run"}, "-dry-run"},
      {{"/X", "-P"}, "/X"},
      {{"-P", "/DRY"}, "/DRY"},
      {{"-P", "-"}, "-"},
      {{"-P", "-Q", "--dry"}, "-Q"},  // the first is named
      {{"-I", "--index", "-LOG"}, "--index"},
      {{"-P", "-I", "-rr"}, "-rr"},
  };
  fx::TempDir help_dir;
  const fx::Layout help_board = fx::Build(BoardWithDrops(), help_dir.path());
  const fx::RunResult help = fx::RunDrovane(help_board, {"-?"});
  ASSERT_TRUE(help.Exited(0)) << help;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fx::TempDir dir;
    const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
    const fx::DirectorySnapshot before = SnapshotOf(dir.path());
    const fx::RunResult run = fx::RunDrovane(board, c.args);
    EXPECT_TRUE(run.Exited(64)) << run;
    EXPECT_EQ(run.err, "drovane: unknown switch " + c.named + ": nothing done\n") << run;
    EXPECT_EQ(run.out, help.out) << run;  // the banner and the help screen
    EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(dir.path()), before)) << "the board or its work directory changed";
  }
}

// Error 5 has causes a batch job must tell apart: standard error names
// the cause the operating-system layer found, while the exit code and
// standard output stay those of every access failure.
TEST(Diagnostics, AnAccessFailureNamesItsCause) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Done to the built board; what it returns is kept for the run.
    std::function<std::shared_ptr<void>(const fx::Layout&)> set_up;
    bool permissions = false;  // needs permissions that bind the run
    std::string err;
  };
  std::vector<Case> cases = {
      {"a base held by another program",
       {"-P", "-R"},
       [](const fx::Layout& b) -> std::shared_ptr<void> {
         auto other = std::make_shared<fx::OtherHolder>(b.MsgFile("MSGINFO.BBS"));
         EXPECT_TRUE(other->Held());
         return other;
       },
       false,
       "drovane: MSGINFO.BBS: held by another program (error 5)\n"},
#ifndef _WIN32  // wine cannot make the link; permission bits are POSIX's
      {"a log that is a symbolic link",
       {"-P", "-LOG"},
       [](const fx::Layout& b) -> std::shared_ptr<void> {
         fs::create_symlink(b.root / "elsewhere.log", b.WorkFile("drovane.log"));
         return nullptr;
       },
       false,
       "drovane: drovane.log: is a symbolic link: not used (error 5)\n"},
      {"a log in a current directory that cannot be written",
       {"-P", "-LOG"},
       [](const fx::Layout& b) -> std::shared_ptr<void> {
         fs::permissions(b.work_dir, fs::perms::owner_read | fs::perms::owner_exec);
         return nullptr;
       },
       true,
       "drovane: drovane.log: permission denied (error 5)\n"
       "drovane: error.log: permission denied (error 5)\n"},  // which cannot be written either
      {"a configuration the user may only read",
       {"-P"},
       [](const fx::Layout& b) -> std::shared_ptr<void> {
         fs::permissions(b.SysFile("MORVACFG.DAT"), fs::perms::owner_read);
         return nullptr;
       },
       true,
       "drovane: MORVACFG.DAT: permission denied (error 5)\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    fx::Description d = BoardWithDrops();
    d.settings.config_place = fx::ConfigPlace::kSysDir;
    const fx::Layout board = fx::Build(d, dir.path() / "board");
    fs::path program = DROVANE_BINARY;
    std::vector<std::string> args = c.args;
#ifndef _WIN32
    if (c.permissions && ::geteuid() == 0) {
      // Permissions do not bind root: the run is made as nobody, who owns
      // the board.
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      if (nobody == nullptr || nogroup == nullptr || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "needs nobody and setpriv to run without root";  // the last cases
      }
      fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      ASSERT_EQ(::lchown(board.root.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
      for (const auto& entry : fs::recursive_directory_iterator(board.root)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
      }
      args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", DROVANE_BINARY});
      program = "/usr/bin/setpriv";
    }
#endif
    const std::shared_ptr<void> during = c.set_up(board);
    const fx::DirectorySnapshot before = fx::SnapshotOf(board.msg_dir);
    const fx::RunResult run = fx::RunProgram(program, args, fx::OptionsFor(board));
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_EQ(run.err, c.err) << run;
    EXPECT_TRUE(Contains(run.out, kB + "DOS ERROR      :File access denied\r\n")) << run;
    EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir), before));
    fs::permissions(board.work_dir, fs::perms::owner_all);
  }
}

// Output that is all a run does must reach standard output: a full disk
// fails the run, named on standard error, rather than end it with 0.
TEST(Diagnostics, AFullStandardOutputFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "no /dev/full";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fx::TempDir dir;
  const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string drovane_says = "drovane: standard output: Disk write error (error 101)\n";
  const std::string check_says = "drovane-check: standard output: Disk write error (error 101)\n";
  const Case cases[] = {
      {DROVANE_BINARY, {"--version"}, drovane_says},
      {DROVANE_BINARY, {}, drovane_says},
      {DROVANE_BINARY, {"-?"}, drovane_says},
      {DROVANE_CHECK_BINARY, {"list"}, check_says},
      {DROVANE_CHECK_BINARY, {"list", "--json"}, check_says},
      {DROVANE_CHECK_BINARY, {"check"}, check_says},
      {DROVANE_CHECK_BINARY, {"--version"}, check_says},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + ::testing::PrintToString(c.args));
    std::string command = "exec \"$0\" \"$@\" >/dev/full";
    std::vector<std::string> args = {"-c", command, c.program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const fx::RunResult run = fx::RunProgram("/bin/sh", args, fx::OptionsFor(board));
    EXPECT_TRUE(run.Exited(101)) << run;
    EXPECT_EQ(run.err, c.err) << run;
  }
#endif
}

// A file held by another program is named, in both lock families (on
// Windows: held by an open that shares reading and writing, as the board
// holds its files; a share mode binds this process's own opens as well).
TEST(Diagnostics, AHeldFileIsNamed) {
#ifdef _WIN32
  fx::TempDir dir;
  const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
  fx::OtherHolder other(board.MsgFile("MSGINFO.BBS"));
  ASSERT_TRUE(other.Held());
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-R"});
  other.Release();
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_EQ(run.err, "drovane: MSGINFO.BBS: held by another program (error 5)\n") << run;
#else
  for (const bool record_lock : {false, true}) {
    SCOPED_TRACE(record_lock ? "record lock" : "flock");
    fx::TempDir dir;
    const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
    // The other program: a child process, as a record lock of our own
    // process would not stand in the tool's way.
    const fs::path ready = board.root / "held";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      const int fd = ::open(board.MsgFile("MSGINFO.BBS").c_str(), O_RDWR);
      if (fd < 0) ::_exit(1);
      if (record_lock) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &whole) != 0) ::_exit(1);
      } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::_exit(1);
      }
      const int mark = ::open(ready.c_str(), O_WRONLY | O_CREAT, 0600);
      if (mark >= 0) ::close(mark);
      ::pause();
      ::_exit(0);
    }
    for (int i = 0; i < 500 && !fs::exists(ready); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(ready));
    const fx::RunResult run = fx::RunDrovane(board, {"-P", "-R"});
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_EQ(run.err, "drovane: MSGINFO.BBS: held by another program (error 5)\n") << run;
  }
#endif
}

// ---------------------------------------------------------------------------
// A failure of an operation on a file names that file, whichever operation
// it is: each case fails the first operation of its kind on its file in a
// run of the test build, with an error number of its own.

struct FileFailureCase {
  std::vector<std::string> args;
  const char* kind;  // as the operation trace spells it
  const char* file;  // the last part of the path the run spelled
  int error;
  std::string err;
};

std::int64_t FirstOperation(const std::vector<std::string>& trace, const std::string& kind, const std::string& file) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    std::istringstream line(trace[i]);
    std::string index;
    std::string op;
    std::string path;
    line >> index >> op;
    std::getline(line >> std::ws, path);
    if (op == kind && FileNameOf(path) == file) return static_cast<std::int64_t>(i) + 1;
  }
  return 0;
}

TEST(Diagnostics, AFailedFileOperationNamesItsFile) {
  const std::vector<std::string> pack = {"-P", "-R", "-DEL"};
  const std::vector<FileFailureCase> cases = {
      {{"-I"}, "read", "MORVACFG.DAT", 18, "drovane: MORVACFG.DAT: error 18\n"},
      {pack, "read", "MORVACFG.DAT", 100, "drovane: MORVACFG.DAT: Disk read error (error 100)\n"},
      {pack, "open", "MSGCFG.DAT", 3, "drovane: MSGCFG.DAT: Path not found (error 3)\n"},
      {pack, "open", "MSGTXT.BBS", 4, "drovane: MSGTXT.BBS: Too many open files (error 4)\n"},
      {pack, "read", "MSGHDR.BBS", 100, "drovane: MSGHDR.BBS: Disk read error (error 100)\n"},
      {pack, "read", "MSGCFG.DAT", 162, "drovane: MSGCFG.DAT: Share violation (error 162)\n"},
      {pack, "create", "MSGIDX.TMP", 150, "drovane: MSGIDX.TMP: Disk is write-protected (error 150)\n"},
      {pack, "write", "MSGTXT.TMP", 101, "drovane: MSGTXT.TMP: Disk write error (error 101)\n"},
      {pack, "sync", "USERS.TMP", 101, "drovane: USERS.TMP: Disk write error (error 101)\n"},
      {pack, "close", "LASTREAD.TMP", 6, "drovane: LASTREAD.TMP: Bad file handle (error 6)\n"},
      {pack, "rename", "MSGHDR.TMP", 5, "drovane: MSGHDR.TMP: File access denied (error 5)\n"},
      {pack, "delete", "DROVANE.JNL", 150, "drovane: DROVANE.JNL: Disk is write-protected (error 150)\n"},
      {{"-I"}, "write", "MSGIDX.BBS", 101, "drovane: MSGIDX.BBS: Disk write error (error 101)\n"},
      {{"-P", "-W", "-R"}, "write", "MSGTXT.BBS", 101, "drovane: MSGTXT.BBS: Disk write error (error 101)\n"},
  };
  for (const FileFailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.file);
    fx::TempDir dir;
    const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
    fx::TempDir trace_dir;
    const fx::Layout traced = fx::Build(BoardWithDrops(), trace_dir.path());
    const std::int64_t at = FirstOperation(faults::TraceOf(traced, c.args), c.kind, c.file);
    ASSERT_GT(at, 0) << "no such operation in the run";
    const fx::RunResult run =
        faults::RunPlan(board, c.args, "fail-once:" + std::to_string(at) + ":" + std::to_string(c.error));
    EXPECT_TRUE(run.Exited(c.error)) << run;
    EXPECT_EQ(run.err, c.err) << run;
    // Standard output and error.log keep their report.
    EXPECT_TRUE(Contains(run.out, kB + "ERROR NUMBER   :" + std::to_string(c.error) + "\r\n")) << run;
    EXPECT_TRUE(fs::exists(board.WorkFile("error.log")));
  }
}

// ---------------------------------------------------------------------------
// A failure that is not of one base file's own operation names what it was
// on all the same: the message base directory (as the directory line shows
// it), the progress record of a write-in-place pack, the journal.

// A run of the test build held before operation `at` until it is dropped,
// which lets it go on and waits for its end.
class HeldRun {
 public:
  HeldRun(const fx::Layout& board, const std::vector<std::string>& args, std::int64_t at)
      : marker_(board.root / "paused") {
    run_ = std::async(std::launch::async, [board, args, at, marker = marker_] {
      return faults::RunPlan(board, args, "pause:" + std::to_string(at), {{"DROVANE_FAULT_PAUSE", marker.string()}});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker_) && std::chrono::steady_clock::now() < deadline &&
           run_.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    paused_ = fs::exists(marker_);
  }
  ~HeldRun() {
    std::error_code ec;
    fs::remove(marker_, ec);
    run_.wait();
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;
  bool Paused() const { return paused_; }

 private:
  fs::path marker_;
  std::future<fx::RunResult> run_;
  bool paused_ = false;
};

// A pack that holds the base: paused at its first open of the header file,
// after it has locked the directory.
std::shared_ptr<void> HoldTheBase(const fx::Layout& board) {
  const std::vector<std::string> pack = {"-P", "-R", "-DEL"};
  const fx::Layout traced = fx::Build(BoardWithDrops(), board.root / "traced");
  const std::int64_t at = FirstOperation(faults::TraceOf(traced, pack), "open", "MSGHDR.BBS");
  EXPECT_GT(at, 0) << "the pack opens no MSGHDR.BBS";
  auto held = std::make_shared<HeldRun>(board, pack, at);
  EXPECT_TRUE(held->Paused()) << "the holding pack did not reach its pause";
  return held;
}

// A write-in-place pack killed at its first text write leaves its progress
// record; `damage` is then done to it.
std::function<std::shared_ptr<void>(const fx::Layout&)> InterruptedInPlacePack(
    const std::function<void(const fs::path&)>& damage) {
  return [damage](const fx::Layout& board) -> std::shared_ptr<void> {
    const std::vector<std::string> pack = {"-P", "-W", "-R"};
    const fx::Layout traced = fx::Build(BoardWithDrops(), board.root / "traced");
    const std::int64_t at = FirstOperation(faults::TraceOf(traced, pack), "write", "MSGTXT.BBS");
    EXPECT_GT(at, 0) << "the pack writes no text";
    const fx::RunResult killed = faults::RunPlan(board, pack, "kill:" + std::to_string(at));
    EXPECT_FALSE(killed.Exited(0)) << killed;
    const fs::path record = board.MsgFile("DROVANE.WIP");
    EXPECT_TRUE(fs::is_regular_file(record)) << "the killed pack left no progress record";
    damage(record);
    return nullptr;
  };
}

struct NamedCase {
  const char* what;
  std::vector<std::string> args;
  // Prepares the board; what it returns lives until the run has ended.
  std::function<std::shared_ptr<void>(const fx::Layout&)> set_up{};
  std::function<std::map<std::string, std::string>(const fx::Layout&)> env{};
  bool test_build = false;  // run drovane_faulty, for its free-space figure
  int exit_code = 0;
  // The exact standard error.
  std::function<std::string(const fx::Layout&)> err;
};

TEST(Diagnostics, AFailureOffTheBaseFilesNamesWhatItWasOn) {
  const auto base_directory = [](const std::string& error) {
    return [error](const fx::Layout& b) { return "drovane: " + b.msg_path + ": " + error + "\n"; };
  };
  const auto named = [](const std::string& line) { return [line](const fx::Layout&) { return line; }; };
  const auto progress_record_as_directory = [](const fx::Layout& b) -> std::shared_ptr<void> {
    fs::create_directory(b.msg_dir / "DROVANE.WIP");
    return nullptr;
  };
  const std::string wip_denied = "drovane: DROVANE.WIP: File access denied (error 5)\n";
  const std::string wip_unreadable = "drovane: DROVANE.WIP: Disk read error (error 100)\n";
  const std::vector<NamedCase> cases = {
      {.what = "a pack while another run holds the base",
       .args = {"-P", "-R"},
       .set_up = HoldTheBase,
       .exit_code = 5,
       .err = base_directory("held by another program (error 5)")},
      {.what = "an index rebuild while another run holds the base",
       .args = {"-I"},
       .set_up = HoldTheBase,
       .exit_code = 5,
       .err = base_directory("held by another program (error 5)")},
      {.what = "a progress record that is a directory, to a pack",
       .args = {"-P"},
       .set_up = progress_record_as_directory,
       .exit_code = 5,
       .err = named(wip_denied)},
      {.what = "a progress record that is a directory, to an index rebuild",
       .args = {"-I"},
       .set_up = progress_record_as_directory,
       .exit_code = 5,
       .err = named(wip_denied)},
#ifndef _WIN32  // wine cannot make the link, and follows the host's
      {.what = "a progress record that is a link",
       .args = {"-P"},
       .set_up = [](const fx::Layout& b) -> std::shared_ptr<void> {
         std::ofstream(b.root / "elsewhere") << "not a record";
         fs::create_symlink(b.root / "elsewhere", b.msg_dir / "DROVANE.WIP");
         return nullptr;
       },
       .exit_code = 5,
       .err = named("drovane: DROVANE.WIP: is a symbolic link: not used (error 5)\n")},
#endif
      {.what = "a progress record whose plan is overwritten with random bytes",
       .args = {"-P"},
       .set_up = InterruptedInPlacePack([](const fs::path& record) {
         std::fstream file(record, std::ios::in | std::ios::out | std::ios::binary);
         const unsigned char noise[] = {0x9d, 0x3f, 0xe2, 0x71, 0x05, 0xc8, 0x5a, 0xb4,
                                        0x2e, 0x17, 0xf0, 0x66, 0x8b, 0xd9, 0x43, 0x0c};
         file.write(reinterpret_cast<const char*>(noise), sizeof noise);
       }),
       .exit_code = 100,
       .err = named(wip_unreadable)},
      {.what = "a progress record cut short in its table of survivors",
       .args = {"-I"},
       .set_up = InterruptedInPlacePack([](const fs::path& record) { fs::resize_file(record, kTableOffset + 1); }),
       .exit_code = 100,
       .err = named(wip_unreadable)},
      {.what = "a damaged replacement journal",
       .args = {"-P"},
       .set_up = [](const fx::Layout& b) -> std::shared_ptr<void> {
         std::ofstream(b.msg_dir / "DROVANE.JNL", std::ios::binary) << "SOMETHING ELSE\r\nEND\r\n";
         return nullptr;
       },
       .exit_code = 100,
       .err = named("drovane: DROVANE.JNL: Disk read error (error 100)\n")},
      {.what = "a copy of the base that is not there",
       .args = {"-P"},
       .env =
           [](const fx::Layout& b) {
             return std::map<std::string, std::string>{{"MORVA_MSGPATH", (b.root / "nothing").string()}};
           },
       .exit_code = 3,
       .err =
           [](const fx::Layout& b) {
             return "drovane: " + (b.root / "nothing/").string() + ": Path not found (error 3)\n";
           }},
      {.what = "a base directory without room for the progress record of a pack in place",
       .args = {"-P", "-W", "-R"},
       .env =
           [](const fx::Layout&) {
             return std::map<std::string, std::string>{{"DROVANE_FAULT_FREE_SPACE", "20480"}};
           },
       .test_build = true,
       .exit_code = 101,
       .err = base_directory("Disk write error (error 101)")},
  };
  for (const NamedCase& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const fx::Layout board = fx::Build(BoardWithDrops(), dir.path() / "board");
    const std::shared_ptr<void> during = c.set_up ? c.set_up(board) : nullptr;
    const std::map<std::string, std::string> env = c.env ? c.env(board) : std::map<std::string, std::string>{};
    const fx::RunResult run =
        c.test_build ? fx::RunFaultyDrovane(board, c.args, env) : fx::RunDrovane(board, c.args, env);
    EXPECT_TRUE(run.Exited(c.exit_code)) << run;
    EXPECT_EQ(run.err, c.err(board)) << run;
    // Standard output keeps its classic report.
    EXPECT_TRUE(Contains(run.out, kB + "ERROR NUMBER   :" + std::to_string(c.exit_code) + "\r\n")) << run;
  }
}

// An error the system reports for the early write-back of a file fails the
// run as a failed flush of the file does, and the run after it mends what
// the failed one left: each case fails the first write-back of its file.
TEST(Diagnostics, AFailedWriteBackFailsTheRun) {
#ifndef __linux__
  GTEST_SKIP() << "the early write-back is asked of Linux alone; elsewhere the final flush does all the work";
#else
  struct Case {
    std::vector<std::string> args;
    const char* file;
    bool keeps_original;  // the failed run leaves the base as it was
  };
  const Case cases[] = {
      {{"-P", "-R", "-DEL"}, "MSGTXT.TMP", true},
      {{"-P", "-R", "-DEL"}, "LASTREAD.TMP", true},
      {{"-P", "-W", "-R"}, "MSGHDR.BBS", false},
      {{"-I"}, "MSGTOIDX.BBS", false},
  };
  // Enough messages that each of those files fills whole pages.
  fx::RandomOptions options;
  options.messages = 200;
  options.users = 20;
  const fx::Description board_description = fx::RandomBoard(20260102, options);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.file);
    fx::TempDir dir;
    const fx::Layout traced = fx::Build(board_description, dir.path() / "traced");
    const fx::Layout board = fx::Build(board_description, dir.path() / "board");
    const fx::DirectorySnapshot original = faults::ReadBase(board);
    fx::RunResult clean;
    const std::int64_t at = FirstOperation(faults::TraceOf(traced, c.args, &clean), "writeback", c.file);
    ASSERT_TRUE(clean.Exited(0)) << clean;
    ASSERT_GT(at, 0) << "the run asks for no early write-back of the file";
    const fx::RunResult run = faults::RunPlan(board, c.args, "fail-once:" + std::to_string(at) + ":101");
    EXPECT_TRUE(run.Exited(101)) << run;
    EXPECT_EQ(run.err, std::string("drovane: ") + c.file + ": Disk write error (error 101)\n") << run;
    EXPECT_TRUE(faults::ReportsError(run, 101)) << run;
    if (c.keeps_original) {
      EXPECT_EQ(fx::SnapshotDifference(faults::ReadBase(board), original), "");
    }
    const fx::RunResult next = fx::RunDrovane(board, c.args);
    EXPECT_TRUE(next.Exited(0)) << next;
    EXPECT_EQ(fx::SnapshotDifference(faults::ReadBase(board), faults::ReadBase(traced)), "");
  }
#endif
}

// A failed write to the log is raised by the next checked operation, and
// names the log rather than that operation's file; the report is kept.
TEST(Diagnostics, AFailedLogWriteNamesTheLog) {
  const std::vector<std::string> args = {"-P", "-R", "-DEL", "-LOG"};
  fx::TempDir trace_dir;
  const fx::Layout traced = fx::Build(BoardWithDrops(), trace_dir.path());
  const std::vector<std::string> trace = faults::TraceOf(traced, args);
  // The text writes: the log's header first, then its lines.
  std::vector<std::int64_t> writes;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (Contains(trace[i], " write text")) writes.push_back(static_cast<std::int64_t>(i) + 1);
  }
  ASSERT_GE(writes.size(), 4u);
  for (const std::int64_t at : {writes[0], writes[3]}) {
    SCOPED_TRACE(at);
    fx::TempDir dir;
    const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
    const fx::RunResult run = faults::RunPlan(board, args, "fail-once:" + std::to_string(at) + ":101");
    EXPECT_TRUE(run.Exited(101)) << run;
    EXPECT_EQ(run.err, "drovane: drovane.log: Disk write error (error 101)\n") << run;
    // A log that took no header is no log: the report goes to error.log.
    // Once the log is under way the report stays with it.
    EXPECT_EQ(fs::exists(board.WorkFile("error.log")), at == writes[0]) << run;
    EXPECT_EQ(Contains(run.out, kB + "ERROR.LOG CREATED\r\n"), at == writes[0]) << run;
  }
}

// When error.log cannot be written either, that second failure ends the run
// and has its own line after the first one's.
TEST(Diagnostics, ASecondFailureInTheReportHasItsOwnLine) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(BoardWithDrops(), dir.path());
  fs::remove(board.MsgFile("MSGIDX.BBS"));
  fs::create_directory(board.WorkFile("error.log"));  // a directory cannot be appended to
  const fx::RunResult run = fx::RunDrovane(board, {"-P"});
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_EQ(run.err,
            "drovane: MSGIDX.BBS: File not found (error 2)\n"
            "drovane: error.log: File access denied (error 5)\n")
      << run;
}

// ---------------------------------------------------------------------------
// MORVA_MSGPATH: a copy of the base to try a pack on, while MORVACFG.DAT
// names the live one.

struct CopyCase {
  const char* what;
  // The value of MORVA_MSGPATH for a copy at `copy` (the board's root is
  // `root`, the current directory its work directory).
  std::function<std::string(const fs::path& root, const fs::path& copy)> value;
  std::string shown_suffix;  // what the directory line adds to the value
  std::map<std::string, std::string> env{};
};

TEST(CopyToTryOn, MorvaMsgpathPacksTheCopyAndLeavesTheLiveBase) {
  const std::vector<CopyCase> cases = {
      {"absolute, no separator", [](const fs::path&, const fs::path& copy) { return copy.string(); }, "/"},
      {"absolute, separator", [](const fs::path&, const fs::path& copy) { return copy.string() + "/"; }, ""},
      {"relative with backslashes", [](const fs::path&, const fs::path&) { return std::string("..\\copy"); }, "\\"},
      {"on a drive",
       [](const fs::path&, const fs::path&) { return std::string("T:\\COPY"); },
       "\\",
       {{"MORVA_DRIVE_T", "ROOT"}}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const fx::Layout live = fx::Build(BoardWithDrops(), dir.path());
    const fs::path copy = live.root / "copy";
    fs::copy(live.msg_dir, copy, fs::copy_options::recursive);
    const fx::DirectorySnapshot live_before = SnapshotOf(live.msg_dir);
    const fx::DirectorySnapshot config_before = SnapshotOf(live.sys_dir);
    const std::string value = c.value(live.root, copy);
    std::map<std::string, std::string> env = {{"MORVA_MSGPATH", value}};
    for (const auto& [name, setting] : c.env) env[name] = setting == "ROOT" ? live.root.string() : setting;
    const fx::RunResult run = fx::RunDrovane(live, {"-P", "-R", "-DEL", "-LOG"}, env);
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(Contains(run.out, kB + "Messagbase Path :  \"" + value + c.shown_suffix + "\"\r\n")) << run;
    EXPECT_TRUE(Contains(run.out, kB + "Total Deleted  = 2\r\n")) << run;
    // The live base is as it was, entry for entry and byte for byte.
    EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(live.msg_dir), live_before));
    EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(live.sys_dir), config_before));
    // The copy is packed: two survivors renumbered, their index, the
    // user's pointers moved with them.
    const auto headers = fx::ReadRecords<HdrRecord>(copy / "MSGHDR.BBS");
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].MsgNum, 1);
    EXPECT_EQ(headers[1].MsgNum, 2);
    EXPECT_EQ(fx::ReadRecords<IdxRecord>(copy / "MSGIDX.BBS").size(), 2u);
    const auto pointers = fx::ReadRecords<LastReadType>(copy / "LASTREAD.BBS");
    ASSERT_EQ(pointers.size(), 1u);
    EXPECT_EQ(pointers[0].LastRead[1], 2);  // board 2: message 3 is now 2
  }
}

TEST(CopyToTryOn, AnEmptyMorvaMsgpathIsNotSet) {
  fx::TempDir dir;
  const fx::Layout live = fx::Build(BoardWithDrops(), dir.path());
  const fx::RunResult run = fx::RunDrovane(live, {"-P"}, {{"MORVA_MSGPATH", ""}});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(Contains(run.out, kB + "Messagbase Path :  \"" + live.msg_path + "\"\r\n")) << run;
  EXPECT_EQ(fx::ReadRecords<HdrRecord>(live.MsgFile("MSGHDR.BBS")).size(), 2u);
}

// MORVACFG.DAT is read all the same: without it the run fails as it
// always did, and a copy that is not there fails as a configured base
// that is not there does.
TEST(CopyToTryOn, TheConfigurationIsStillRead) {
  fx::TempDir dir;
  fx::Description d = BoardWithDrops();
  d.settings.config_place = fx::ConfigPlace::kNowhere;
  const fx::Layout live = fx::Build(d, dir.path());
  const fx::RunResult without = fx::RunDrovane(live, {"-P"}, {{"MORVA_MSGPATH", live.msg_dir.string()}});
  EXPECT_TRUE(without.Exited(2)) << without;
  EXPECT_EQ(without.err, "drovane: MORVACFG.DAT: File not found (error 2)\n");

  fx::TempDir other;
  const fx::Layout board = fx::Build(BoardWithDrops(), other.path());
  const fx::DirectorySnapshot before = SnapshotOf(board.msg_dir);
  const fx::RunResult missing = fx::RunDrovane(board, {"-P"}, {{"MORVA_MSGPATH", (board.root / "nothing").string()}});
  EXPECT_TRUE(missing.Exited(3)) << missing;
  EXPECT_TRUE(Contains(missing.out, kB + "Msgpath        :" + (board.root / "nothing/").string() + "\r\n")) << missing;
  EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(board.msg_dir), before));
}

}  // namespace
}  // namespace drovane
