// Start-up, the log and the exit handler, seen from outside: the real
// binary run on boards built in temporary directories.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "run/version.h"
#include "support/directory_snapshot.h"
#include "support/other_holder.h"
#include "support/pack_expectations.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

const std::string kB = "\xFE ";  // the status line lead

const std::string kHelp = std::string("DROVANE ") + kVersion +
                          " COMMAND SWITCHES:\r\n"
                          "\r\n"
                          "-p........Tells Drovane to pack the message base.\r\n"
                          "          (Can be used with -r,-c,-w,-log,-del)\r\n"
                          "-r........Tells Drovane to renumber messages during pack.\r\n"
                          "          If -r is not used, drovane will AUTO renumber after\r\n"
                          "          the highest msg number is > than 25000\r\n"
                          "-del......Purges messages using MsgCfg.Dat\r\n"
                          "-c........Cleans the \"RE: \", \"(r)\", \"Re: \" out of subjects.\r\n"
                          "-w........Write in place mode.\r\n"
                          "-log......Writes To Drovane.Log\r\n"
                          "-dry......Dry run: shows what -p would do, changes nothing.\r\n"
                          "          (Also --dry-run)\r\n"
                          "-I........Re-Builds Index Files.\r\n"
                          "-?........Shows this screen (also -h, --help).\r\n"
                          "--version.Shows the version and nothing else.\r\n"
                          "\r\n"
                          "Please read Drovane.doc for more info.\r\n";

const std::string kBanner = std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion + "\r\n\r\n";
// The version as a regular expression matches it.
const std::string kVersionPattern = std::regex_replace(kVersion, std::regex("\\."), "\\.");

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A small sound board: two messages and their index files.
fx::Description SmallBoard() {
  fx::Description d;
  d.messages = {{.num = 1, .text = {"first"}}, {.num = 2, .board = 2, .text = {"second"}}};
  return d;
}

class StartupTest : public ::testing::Test {
 protected:
  fx::Layout Build(const fx::Description& d) { return fx::Build(d, dir_.path()); }
  fx::TempDir dir_;
};

TEST_F(StartupTest, NoArgumentsShowsOnlyTheHelpScreen) {
  // Nothing else is looked at: no MORVA, no configuration, no disk.
  fx::RunOptions options;
  options.cwd = dir_.path();
  const fx::RunResult run = fx::RunDrovane({}, options);
  EXPECT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(run.out, kHelp);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(StartupTest, ArgumentsWithoutAJobShowHelpAfterTheChecks) {
  const fx::Layout base = Build(SmallBoard());
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"-LOG"}}, {{"pack"}}, {{"/P", "P", "-PACK", "-II"}}, {{"-?", "-P"}}, {{"-p", "-R", "-?"}}};
  for (const Case& c : cases) {
    const fx::RunResult run = fx::RunDrovane(base, c.args);
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out, kBanner + kHelp) << c.args[0];
    EXPECT_FALSE(fs::exists(base.WorkFile("drovane.log"))) << c.args[0];
  }
  // The base was not touched.
  EXPECT_EQ(fx::ReadRecords<HdrRecord>(base.MsgFile("MSGHDR.BBS")).size(), 2u);
  EXPECT_FALSE(fx::FindFile(base.msg_dir, "MSGHDR.TMP"));
}

TEST_F(StartupTest, SwitchesInLowerCaseAndIndexRebuildWinsOverPack) {
  const fx::Layout base = Build(SmallBoard());
  const fx::RunResult run = fx::RunDrovane(base, {"-p", "-i", "-log"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(Contains(run.out, kB + "REINDEX MODE ON\r\n"));
  EXPECT_FALSE(Contains(run.out, "Messagbase Path"));
  EXPECT_TRUE(fs::exists(base.WorkFile("drovane.log")));
}

// The system directory as start-up normalises MORVA, seen in the pack's
// directory lines (the base has nothing to drop, so nothing changes).
TEST_F(StartupTest, SystemDirectoryFromMorva) {
  fx::Description d = SmallBoard();
  const fx::Layout base = Build(d);
  const std::string root = dir_.path().string();
  struct Case {
    std::string morva;
    std::string syspath;
  };
  const Case cases[] = {
      {base.sys_dir.string(), base.sys_dir.string() + "/"},
      {base.sys_dir.string() + "/", base.sys_dir.string() + "/"},
#ifdef _WIN32
      // On Windows the board lies on drive C: itself, which the variable
      // would move: a drive that is not there stands in for it.
      {"Q:\\SYS", "Q:\\SYS\\"},
      {"Q:\\SYS\\", "Q:\\SYS\\"},
  };
  const char* const drive_variable = "MORVA_DRIVE_Q";
#else
      {"C:\\SYS", "C:\\SYS\\"},
      {"C:\\SYS\\", "C:\\SYS\\"},
  };
  const char* const drive_variable = "MORVA_DRIVE_C";
#endif
  for (const Case& c : cases) {
    fx::RunOptions options = fx::OptionsFor(base, {{"MORVA", c.morva}, {drive_variable, root}});
    const fx::RunResult run = fx::RunDrovane({"-P"}, options);
    EXPECT_TRUE(run.Exited(0)) << c.morva << "\n" << run;
    EXPECT_TRUE(Contains(run.out, kB + "SysPath:        :  \"" + c.syspath + "\"\r\n")) << c.morva << "\n" << run;
    EXPECT_TRUE(Contains(run.out, kB + "No Messages to Pack\r\n")) << run;
  }
}

TEST_F(StartupTest, DriveRootsKeepTheirColon) {
  // "C:\" loses its one trailing backslash and then ends in a colon; a lone
  // backslash becomes empty. Seen in the failure report of a run whose
  // configuration cannot be found.
  const std::string root = dir_.path().string();
  struct Case {
    std::string morva;
    std::string syspath;
  };
  const Case cases[] = {{"C:\\", "C:"}, {"C:", "C:"}, {"\\", ""}, {"", ""}};
  for (const Case& c : cases) {
    fx::RunOptions options;
    options.cwd = dir_.path();
    options.env = {{"MORVA", c.morva}, {"MORVA_DRIVE_C", root}};
    const fx::RunResult run = fx::RunDrovane({"-I"}, options);
    EXPECT_TRUE(run.Exited(2)) << run;
    EXPECT_TRUE(Contains(run.out, kB + "Syspath        :" + c.syspath + "\r\n")) << c.morva << "\n" << run;
  }
}

TEST_F(StartupTest, ConfigurationInTheCurrentDirectoryWins) {
  fx::Description d = SmallBoard();
  d.settings.config_place = fx::ConfigPlace::kBoth;
  d.settings.sys_config_msg_path = "/nowhere/at/all/";
  const fx::Layout base = Build(d);
  const fx::RunResult run = fx::RunDrovane(base, {"-P"});
  EXPECT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(Contains(run.out, kB + "CfgPath:        :  \"\"\r\n")) << run;
  EXPECT_TRUE(Contains(run.out, kB + "Messagbase Path :  \"" + base.msg_path + "\"\r\n")) << run;
}

TEST_F(StartupTest, MessageBaseDirectoryGetsItsSeparator) {
  struct Case {
    fx::MsgPathForm form;
    char separator;
  };
  const Case cases[] = {{fx::MsgPathForm::kNoTrailingSeparator, '/'},
                        {fx::MsgPathForm::kBackslashesNoTrailing, '\\'},
                        {fx::MsgPathForm::kRelativeBackslashes, '\\'}};
  for (const Case& c : cases) {
    fx::TempDir dir;
    fx::Description d = SmallBoard();
    d.settings.msg_path_form = c.form;
    const fx::Layout base = fx::Build(d, dir.path());
    std::string shown = base.msg_path;
    if (shown.back() != c.separator) shown += c.separator;
    const fx::RunResult run = fx::RunDrovane(base, {"-I"});
    EXPECT_TRUE(run.Exited(0)) << run;
    // The index files were written in the right directory.
    EXPECT_EQ(fx::ReadRecords<IdxRecord>(base.MsgFile("MSGIDX.BBS")).size(), 2u);
    const fx::RunResult pack = fx::RunDrovane(base, {"-P"});
    EXPECT_TRUE(Contains(pack.out, kB + "Messagbase Path :  \"" + shown + "\"\r\n")) << pack;
  }
}

TEST_F(StartupTest, BadConfigurationsFailWithTheirErrorNumber) {
  struct Case {
    const char* what;
    fx::ConfigPlace place;
    std::optional<std::size_t> bytes;
    std::optional<std::string> msg_path;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"missing in both places", fx::ConfigPlace::kNowhere, {}, {}, 2, "DOS ERROR      :File not found"},
      // An empty file gives an empty MsgPath: the current directory, which
      // holds no base.
      {"empty", fx::ConfigPlace::kSysDir, 0, {}, 2, "DOS ERROR      :File not found"},
      {"cut before MsgPath", fx::ConfigPlace::kSysDir, 822, {}, 2, "DOS ERROR      :File not found"},
      {"MsgPath pointing nowhere", fx::ConfigPlace::kSysDir, {}, "/no/such/dir/", 3, "DOS ERROR      :Path not found"},
  };
  for (const Case& c : cases) {
    fx::TempDir dir;
    fx::Description d = SmallBoard();
    d.settings.config_place = c.place;
    d.settings.config_bytes = c.bytes;
    d.settings.msg_path = c.msg_path;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run = fx::RunDrovane(base, {"-I"});
    EXPECT_TRUE(run.Exited(c.code)) << c.what << "\n" << run;
    EXPECT_TRUE(Contains(run.out, kB + c.message + "\r\n")) << c.what << "\n" << run;
    // The base is untouched.
    EXPECT_EQ(fx::ReadRecords<IdxRecord>(base.MsgFile("MSGIDX.BBS")).size(), 2u) << c.what;
  }
}

TEST_F(StartupTest, AnUndefinedDriveFailsTheFreeSpaceTest) {
  fx::Description d = SmallBoard();
  d.settings.msg_path = "Q:\\MSG\\";
  const fx::Layout base = Build(d);
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-LOG"});
  EXPECT_TRUE(run.Exited(1)) << run;
  EXPECT_EQ(run.out, kBanner + kB + "Drive has less than 20 K free\r\n" + kB + "Aborting Error Level 1\r\n");
  EXPECT_FALSE(fs::exists(base.WorkFile("drovane.log")));
  EXPECT_FALSE(fs::exists(base.WorkFile("error.log")));
}

TEST_F(StartupTest, ADefinedDriveResolvesTheBase) {
  fx::Description d = SmallBoard();
  d.settings.msg_path = "Q:MSG";
  const fx::Layout base = Build(d);
  const fx::RunResult run = fx::RunDrovane(base, {"-I"}, {{"MORVA_DRIVE_Q", dir_.path().string()}});
  EXPECT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(fx::ReadRecords<IdxRecord>(base.MsgFile("MSGIDX.BBS")).size(), 2u);
}

const char kNotFound[] = "DOS ERROR      :File not found";

// The classic report on standard output of a failure that error.log
// records: the directories as the run had them, then the line that says
// error.log was written.
std::string ErrorLogReport(int code, const std::string& message, const std::string& cfg_path,
                           const std::string& msg_path, const std::string& sys_path) {
  return "\x07\r\n\r\n\xFE ERROR DETECTED!\r\n\xFE ERROR NUMBER   :" + std::to_string(code) + "\r\n\xFE " + message +
         "\r\n\xFE LOCATION       :[0-9A-F]{4}:[0-9A-F]{4}\r\n\xFE Cfgpath        :" + cfg_path +
         "\r\n\xFE Msgpath        :" + msg_path + "\r\n\xFE Syspath        :" + sys_path +
         "\r\n\r\n\xFE ERROR.LOG CREATED\r\n$";
}

// One report in error.log.
std::string ErrorLogEntry(int code, const std::string& message) {
  return "\r\n-------------------  \xFE Drovane " + kVersionPattern +
         "\r\n"
         "> \\d\\d:\\d\\d:\\d\\d  \xFE ERROR DETECTED!\r\n"
         "> \\d\\d:\\d\\d:\\d\\d  \xFE ERROR NUMBER   :" +
         std::to_string(code) +
         "\r\n"
         "> \\d\\d:\\d\\d:\\d\\d  \xFE " +
         message +
         "\r\n"
         "> \\d\\d:\\d\\d:\\d\\d  \xFE LOCATION       :[0-9A-F]{4}:[0-9A-F]{4}\r\n";
}

// The failure report, with and without the log, and twice into error.log.
TEST_F(StartupTest, FailureReportGoesToErrorLogOrToTheLog) {
  fx::Description d = SmallBoard();
  const fx::Layout base = Build(d);
  fs::remove(base.MsgFile("MSGHDR.BBS"));

  const fx::RunResult first = fx::RunDrovane(base, {"-P"});
  EXPECT_TRUE(first.Exited(2)) << first;
  const std::string sys = base.sys_dir.string() + "/";
  const std::regex report(ErrorLogReport(2, kNotFound, sys, base.msg_path, sys));
  EXPECT_TRUE(std::regex_search(first.out, report)) << first;
  const fx::RunResult second = fx::RunDrovane(base, {"-P"});
  EXPECT_TRUE(second.Exited(2)) << second;

  const std::string one_report = ErrorLogEntry(2, kNotFound);
  EXPECT_TRUE(std::regex_match(fx::ReadText(base.WorkFile("error.log")), std::regex(one_report + one_report)))
      << fx::ReadText(base.WorkFile("error.log"));

  // With -LOG the report goes to drovane.log (no text line) and error.log
  // is left alone.
  fs::remove(base.WorkFile("error.log"));
  const fx::RunResult logged = fx::RunDrovane(base, {"-P", "-LOG"});
  EXPECT_TRUE(logged.Exited(2)) << logged;
  EXPECT_FALSE(Contains(logged.out, "ERROR.LOG CREATED"));
  EXPECT_FALSE(fs::exists(base.WorkFile("error.log")));
  const std::string stamp = "> \\d\\d/\\d\\d/\\d{2,3} \\d\\d:\\d\\d:\\d\\d  ";
  EXPECT_TRUE(std::regex_match(fx::ReadText(base.WorkFile("drovane.log")),
                               std::regex("\r\n-------------------  \xFE Drovane " + kVersionPattern + "\r\n" + stamp +
                                          "\xFE ERROR DETECTED!\r\n" + stamp + "\xFE ERROR NUMBER   :2\r\n" + stamp +
                                          "\xFE LOCATION       :[0-9A-F]{4}:[0-9A-F]{4}\r\n")))
      << fx::ReadText(base.WorkFile("drovane.log"));
}

// Four messages, one deleted and one on no board, over two boards: a pack
// drops two and reports the boards, which needs MSGCFG.DAT only for their
// names.
fx::Description BoardWithDrops() {
  fx::Description d;
  d.messages = {{.num = 1, .text = {"first"}},
                {.num = 2, .attr = kAttrDeleted, .text = {"second"}},
                {.num = 3, .board = 2, .text = {"third"}},
                {.num = 4, .board = 0, .text = {"fourth"}}};
  return d;
}

// A run that fails logs, before the failure's own lines, every line it
// logged up to the failure: the same lines as a run that does not fail,
// up to the point of failure. Without MSGCFG.DAT the board report fails
// at the first board's name, after its heading and rule.
TEST_F(StartupTest, LinesLoggedBeforeAFailureAreInTheLogBeforeIt) {
  const std::vector<std::vector<std::string>> cases = {
      {"-P", "-R", "-LOG"}, {"-P", "-W", "-LOG"}, {"-P", "-R", "-DRY", "-LOG"}};
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[2]);
    fx::TempDir sound_dir;
    const fx::Layout sound = fx::Build(BoardWithDrops(), sound_dir.path());
    ASSERT_TRUE(fx::RunDrovane(sound, args).Exited(0));
    std::vector<std::string> expected = packtest::LogTexts(sound);
    const auto rule = std::find(expected.begin(), expected.end(), kB + std::string(55, '-'));
    ASSERT_NE(rule, expected.end());
    ASSERT_EQ(*(rule - 1), kB + "Board Name                           Deleted     Now");
    expected.erase(rule + 1, expected.end());

    fx::TempDir dir;
    fx::Description d = BoardWithDrops();
    d.settings.write_msgcfg = false;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run = fx::RunDrovane(base, args);
    EXPECT_TRUE(run.Exited(2)) << run;
    EXPECT_EQ(run.err, "drovane: MSGCFG.DAT: File not found (error 2)\n") << run;
    EXPECT_FALSE(fs::exists(base.WorkFile("error.log")));
    // The failure's own three lines end the log; the location differs
    // from run to run of the code, not of the board.
    std::vector<std::string> logged = packtest::LogTexts(base);
    const std::regex location(kB + "LOCATION       :[0-9A-F]{4}:[0-9A-F]{4}");
    if (!logged.empty() && std::regex_match(logged.back(), location)) logged.back() = "location";
    expected.insert(expected.end(), {kB + "ERROR DETECTED!", kB + "ERROR NUMBER   :2", "location"});
    EXPECT_EQ(logged, expected) << fx::ReadText(base.WorkFile("drovane.log"));
  }
}

// A failure raised while drovane.log is not open, before it is opened or
// because it cannot be, goes to error.log as it does without -LOG.
TEST_F(StartupTest, AFailureBeforeTheLogIsOpenGoesToErrorLog) {
  struct Case {
    const char* what;
    fx::ConfigPlace config_place;
    std::function<void(const fx::Layout&)> after_build;
    int code;
    const char* message;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"no configuration", fx::ConfigPlace::kNowhere, [](const fx::Layout&) {}, 2, kNotFound,
       "drovane: MORVACFG.DAT: File not found (error 2)\n"},
      {"a log that is a directory", fx::ConfigPlace::kSysDir,
       [](const fx::Layout& b) { fs::create_directory(b.WorkFile("drovane.log")); }, 5,
       "DOS ERROR      :File access denied", "drovane: drovane.log: File access denied (error 5)\n"},
#ifndef _WIN32  // wine cannot make the link
      {"a log that is a link", fx::ConfigPlace::kSysDir,
       [](const fx::Layout& b) { fs::create_symlink(b.root / "elsewhere", b.WorkFile("drovane.log")); }, 5,
       "DOS ERROR      :File access denied", "drovane: drovane.log: is a symbolic link: not used (error 5)\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    fx::Description d = SmallBoard();
    d.settings.config_place = c.config_place;
    const fx::Layout base = fx::Build(d, dir.path());
    c.after_build(base);
    const fx::RunResult run = fx::RunDrovane(base, {"-P", "-LOG"});
    EXPECT_TRUE(run.Exited(c.code)) << run;
    EXPECT_EQ(run.err, c.err) << run;
    const std::string sys = base.sys_dir.string() + "/";
    const std::string msg = c.config_place == fx::ConfigPlace::kNowhere ? "" : base.msg_path;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(ErrorLogReport(c.code, c.message, sys, msg, sys)))) << run;
    const fs::path error_log = base.WorkFile("error.log");
    EXPECT_TRUE(fs::is_regular_file(error_log));
    if (fs::is_regular_file(error_log)) {
      EXPECT_TRUE(std::regex_match(fx::ReadText(error_log), std::regex(ErrorLogEntry(c.code, c.message))))
          << fx::ReadText(error_log);
    }
    EXPECT_FALSE(fs::is_regular_file(base.WorkFile("drovane.log")));
    EXPECT_FALSE(fs::exists(base.root / "elsewhere"));
  }
}

// When error.log cannot be written either, standard error names it after
// the failure it was to record, with and without -LOG, and the run ends
// with that second failure.
TEST_F(StartupTest, AnErrorLogThatCannotBeWrittenIsNamed) {
  struct Case {
    const char* what;
    std::string words;  // what standard error says of error.log
    std::function<void(const fx::Layout&)> obstruct;
    std::function<void(const fx::Layout&)> clear_up = [](const fx::Layout&) {};
  };
  std::vector<Case> cases = {
      {"a directory", "File access denied", [](const fx::Layout& b) { fs::create_directory(b.WorkFile("error.log")); }},
#ifndef _WIN32  // wine cannot make the link; permission bits are POSIX's
      {"a link", "is a symbolic link: not used",
       [](const fx::Layout& b) { fs::create_symlink(b.root / "elsewhere", b.WorkFile("error.log")); }},
#endif
  };
#ifndef _WIN32
  if (::geteuid() != 0) {  // permissions do not bind root
    cases.push_back(
        {"in a read-only directory", "permission denied",
         [](const fx::Layout& b) { fs::permissions(b.work_dir, fs::perms::owner_read | fs::perms::owner_exec); },
         [](const fx::Layout& b) { fs::permissions(b.work_dir, fs::perms::owner_all); }});
  }
#endif
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-P"}, {"-P", "-LOG"}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + args.back());
      fx::TempDir dir;
      fx::Description d = SmallBoard();
      d.settings.config_place = fx::ConfigPlace::kNowhere;
      const fx::Layout base = fx::Build(d, dir.path());
      c.obstruct(base);
      const fx::RunResult run = fx::RunDrovane(base, args);
      c.clear_up(base);
      EXPECT_TRUE(run.Exited(5)) << run;
      EXPECT_EQ(run.err,
                "drovane: MORVACFG.DAT: File not found (error 2)\n"
                "drovane: error.log: " +
                    c.words + " (error 5)\n")
          << run;
      EXPECT_TRUE(Contains(run.out, kB + "ERROR NUMBER   :2\r\n" + kB + "DOS ERROR      :File not found\r\n")) << run;
      EXPECT_FALSE(Contains(run.out, "ERROR.LOG CREATED")) << run;
      EXPECT_FALSE(fs::exists(base.root / "elsewhere"));
      EXPECT_FALSE(fs::exists(base.WorkFile("drovane.log")));
    }
  }
}

// MORVA_LOG names the log file; error.log goes beside it, and the current
// directory gets neither. A link there is refused as drovane.log's is.
TEST_F(StartupTest, MorvaLogNamesTheLogAndPlacesErrorLog) {
  struct Case {
    const char* what;
    std::string value;  // under the board's root, unless `relative`
    std::vector<std::string> args;
    int code;                  // the exit code expected
    const char* log;           // the log expected, under the root ("" none)
    bool error_log = false;    // error.log expected beside the log's name
    const char* removed = "";  // a file taken from the board, under the root
    bool relative = false;     // `value` as given, from the work directory
    bool link = false;         // the log's name is a link to root/elsewhere
  };
  std::vector<Case> cases = {
      {"a file elsewhere", "logs/pack.log", {"-I", "-LOG"}, 0, "logs/pack.log"},
      {"a directory", "logs/", {"-I", "-LOG"}, 0, "logs/drovane.log"},
      {"a relative name", "logs/pack.log", {"-I", "-LOG"}, 0, "work/logs/pack.log", false, "", true},
      {"empty", "", {"-I", "-LOG"}, 0, "work/drovane.log", false, "", true},
      {"a failure without -LOG", "logs/pack.log", {"-P"}, 2, "", true, "msg/MSGHDR.BBS"},
      {"a failure with -LOG", "logs/pack.log", {"-P", "-LOG"}, 2, "logs/pack.log", false, "msg/MSGHDR.BBS"},
      {"a failure before the log opens", "logs/pack.log", {"-P", "-LOG"}, 2, "", true, "sys/MORVACFG.DAT"},
  };
#ifndef _WIN32  // wine cannot make the link
  cases.push_back({"a link", "logs/pack.log", {"-I", "-LOG"}, 5, "", true, "", false, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    const fx::Layout base = fx::Build(SmallBoard(), dir.path());
    fs::create_directories(base.root / "logs");
    fs::create_directories(base.work_dir / "logs");
    if (*c.removed != '\0') {
      ASSERT_TRUE(fs::remove(base.root / c.removed));
    }
    if (c.link) fs::create_symlink(base.root / "elsewhere", base.root / c.value);
    const std::string value = c.relative ? c.value : (base.root / c.value).string();
    const fx::RunResult run = fx::RunDrovane(c.args, fx::OptionsFor(base, {{"MORVA_LOG", value}}));
    EXPECT_TRUE(run.Exited(c.code)) << run;
    for (const fs::path& log : {base.WorkFile("drovane.log"), base.root / "logs/pack.log",
                                base.root / "logs/drovane.log", base.WorkFile("logs/pack.log")}) {
      const bool expected = *c.log != '\0' && log == base.root / c.log;
      EXPECT_EQ(fs::is_regular_file(log), expected) << log;
      if (expected && fs::is_regular_file(log)) {
        EXPECT_TRUE(Contains(fx::ReadText(log), kB + (c.code == 0 ? "RunTime: " : "ERROR DETECTED!")))
            << fx::ReadText(log);
      }
    }
    const fs::path beside = c.relative ? base.work_dir / fs::path(c.value).parent_path() : base.root / "logs";
    EXPECT_EQ(fs::is_regular_file(beside / "error.log"), c.error_log);
    if (beside != base.work_dir) {
      EXPECT_FALSE(fs::exists(base.WorkFile("error.log")));
    }
    EXPECT_FALSE(fs::exists(base.root / "elsewhere"));
  }
}

TEST_F(StartupTest, ANumberWithoutATextShowsTheNumber) {
  const fx::Layout base = Build(SmallBoard());
  // The first file operation (the open of MORVACFG.DAT) fails with 18.
  const fx::RunResult run = fx::RunFaultyDrovane(base, {"-I"}, {{"DROVANE_FAULT", "fail-from:1:18"}});
  EXPECT_TRUE(run.Exited(18)) << run;
  EXPECT_TRUE(Contains(run.out, kB + "ERROR NUMBER   :18\r\n" + kB + "DOS ERROR      :18\r\n")) << run;
}

TEST_F(StartupTest, TwoLoggedRunsAppendToOneLog) {
  const fx::Layout base = Build(SmallBoard());
  ASSERT_TRUE(fx::RunDrovane(base, {"-I", "-LOG"}).Exited(0));
  ASSERT_TRUE(fx::RunDrovane(base, {"-I", "-LOG"}).Exited(0));
  const std::string stamp = "> \\d\\d/\\d\\d/\\d{2,3} \\d\\d:\\d\\d:\\d\\d  ";
  const std::string run = "\r\n-------------------  \xFE Drovane " + kVersionPattern + "\r\n" + stamp +
                          "\xFE RunTime: \\d+ Min\\(s\\) \\d+\\.\\d\\d Secs\r\n";
  EXPECT_TRUE(std::regex_match(fx::ReadText(base.WorkFile("drovane.log")), std::regex(run + run)))
      << fx::ReadText(base.WorkFile("drovane.log"));
}

TEST_F(StartupTest, AFileHeldByAnotherProgramIsRefused) {
  const fx::Layout base = Build(SmallBoard());
  const auto before = fx::ReadBytes(base.MsgFile("MSGIDX.BBS"));
  fx::OtherHolder other(base.MsgFile("MSGHDR.BBS"));
  ASSERT_TRUE(other.Held());
  const fx::RunResult run = fx::RunDrovane(base, {"-I"});
  other.Release();
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_TRUE(Contains(run.out, kB + "DOS ERROR      :File access denied\r\n")) << run;
  EXPECT_EQ(fx::ReadBytes(base.MsgFile("MSGIDX.BBS")), before);
}

TEST_F(StartupTest, ASecondRunOnTheSameBaseIsRefused) {
  const fx::Layout base = Build(SmallBoard());
  fx::OtherHolder other(base.msg_dir, true);  // as a running drovane holds it
  ASSERT_TRUE(other.Held());
  const fx::RunResult run = fx::RunDrovane(base, {"-I"});
  other.Release();
  EXPECT_TRUE(run.Exited(5)) << run;
}

TEST_F(StartupTest, AReadOnlyBaseDirectoryFailsCleanly) {
#ifdef _WIN32
  GTEST_SKIP() << "a directory's permission bits are POSIX's (Windows keeps only a read-only attribute, which does "
                  "not stop creating files in it)";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fx::Layout base = Build(SmallBoard());
  fs::permissions(base.msg_dir, fs::perms::owner_read | fs::perms::owner_exec);
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
  fs::permissions(base.msg_dir, fs::perms::owner_all);
  EXPECT_TRUE(run.Exited(5)) << run;
#endif
}

// A program started with standard descriptors closed must not have a file
// it opens take their place: what it writes to the console would land in
// that file. Each case runs the same job on two boards built alike, once
// with the streams open and once with some closed; the base and the log it
// leaves must be the same, but for the times and the board's place.
TEST_F(StartupTest, ClosedStandardDescriptorsAreNotTakenByFiles) {
#ifdef _WIN32
  GTEST_SKIP() << "a program is started with its standard handles, never with one closed; a stale standard handle is "
                  "what the Windows side guards against, and the runner cannot hand one down";
#else
  fx::Description packable = SmallBoard();
  packable.messages.push_back({.num = 3, .attr = kAttrDeleted, .text = {"gone"}});
  struct Case {
    const char* what;
    std::vector<int> closed;
    std::vector<std::string> args;
    const char* missing;  // a base file removed first, so that the run fails; or nothing
    const char* kept;     // the file in the work directory that must read the same
  };
  const Case cases[] = {
      {"standard output, a logged pack", {1}, {"-P", "-R", "-DEL", "-LOG"}, nullptr, "drovane.log"},
      {"standard output and error, a logged pack that fails", {1, 2}, {"-P", "-LOG"}, "MSGIDX.BBS", "drovane.log"},
      {"all three, a pack that fails into error.log", {0, 1, 2}, {"-P"}, "MSGIDX.BBS", "error.log"},
  };
  // The board's directories and the figures of the times differ from run to
  // run; the rest of a line never does.
  const auto masked = [](std::string text, const fs::path& root) {
    for (auto at = text.find(root.string()); at != std::string::npos; at = text.find(root.string(), at)) {
      text.replace(at, root.string().size(), "ROOT");
    }
    for (char& c : text) {
      if (c >= '0' && c <= '9') c = '#';
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir open_dir;
    fx::TempDir closed_dir;
    const fx::Layout open = fx::Build(packable, open_dir.path());
    const fx::Layout closed = fx::Build(packable, closed_dir.path());
    if (c.missing != nullptr) {
      fs::remove(open.MsgFile(c.missing));
      fs::remove(closed.MsgFile(c.missing));
    }
    const fx::RunResult reference = fx::RunDrovane(open, c.args);
    fx::RunOptions options = fx::OptionsFor(closed);
    options.closed_descriptors = c.closed;
    const fx::RunResult run = fx::RunDrovane(c.args, options);
    EXPECT_TRUE(run.Exited(reference.exit_code)) << run << "want as with the streams open: " << reference;
    ASSERT_TRUE(fs::exists(open.WorkFile(c.kept)));
    EXPECT_EQ(masked(fx::ReadText(closed.WorkFile(c.kept)), closed.root),
              masked(fx::ReadText(open.WorkFile(c.kept)), open.root));
    EXPECT_EQ(fx::SnapshotDifference(fx::SnapshotOf(closed.msg_dir), fx::SnapshotOf(open.msg_dir)), "");
  }
#endif
}

}  // namespace
}  // namespace drovane
