// End-to-end tests of a run in directories that others can write: a name
// planted where the tool creates a file (a link to a file elsewhere) is
// replaced, never written through; a base file that is a link is refused
// before anything changes; a planted link or pipe never makes the tool write
// elsewhere or wait; drovane-check never reads through a link; and the files
// the administrator packs keep the board's owner and permissions.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/directory_snapshot.h"
#include "support/pack_expectations.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

#ifdef _WIN32
// What these tests plant are POSIX's: links that wine shows as the files
// they point at (it follows the host's links), pipes in the file system
// and owner ids, which Windows does not have: there a file's owner and
// access list are its security, which the platform test checks a new copy
// takes from the file it replaces.
constexpr const char* kLinks = "planted links: wine follows the host's links, so the tool cannot see them";
TEST(PlantedLink, IsReplacedNeverWrittenThrough) { GTEST_SKIP() << kLinks; }
TEST(LinkedBaseFile, IsRefusedBeforeAnythingChanges) { GTEST_SKIP() << kLinks; }
TEST(PlantedLog, IsNeverWrittenThrough) { GTEST_SKIP() << kLinks; }
TEST(PlantedPipe, FailsWithoutWaiting) { GTEST_SKIP() << "Windows has no pipes in the file system"; }
TEST(CheckTool, DoesNotReadThroughALinkedBaseFile) { GTEST_SKIP() << kLinks; }
TEST(KeepsOwners, FilesStayTheBoards) {
  GTEST_SKIP() << "owner ids are POSIX's: on Windows the security is kept (platform test)";
}
#else
using namespace packtest;

// A base that a pack changes throughout: numbers with gaps to renumber,
// deleted messages to drop, and users whose pointers move.
fx::Description Board() {
  fx::Description d;
  for (int i = 0; i < 30; ++i) {
    d.messages.push_back({.num = 300 + 3 * i,
                          .board = 1 + i % 3,
                          .attr = static_cast<std::uint8_t>(i % 4 == 1 ? kAttrDeleted : 0),
                          .text_records = 1 + i % 2});
  }
  for (int u = 0; u < 5; ++u) {
    d.users.push_back({.high_msg_read = static_cast<std::uint16_t>(310 + 9 * u), .last_read = {{1, 330}, {2, 351}}});
  }
  return d;
}

// An entry as lstat sees it, with its mode and owner; a snapshot of a
// directory holds the directory itself under ".".
fx::SnapshotEntry Describe(const fs::path& path) { return fx::EntryOf(path, {.permissions = true}); }
fx::DirectorySnapshot Take(const fs::path& dir) { return fx::SnapshotOf(dir, {.permissions = true}); }

// A file of someone else's, outside the base, that a planted link points at.
fs::path PlantVictim(const fs::path& root) {
  fs::path victim = root / "victim";
  const std::string text = "a file the tool has no business writing\n";
  fx::WriteBytes(victim, std::vector<std::uint8_t>(text.begin(), text.end()));
  fs::permissions(victim, static_cast<fs::perms>(0644));
  return victim;
}

std::string TestName(std::string name) {
  for (char& c : name) {
    if (c == '.') c = '_';
  }
  return name;
}

// The board's files as private as a board keeps them, so that a file that
// took their permissions shows it.
void MakePrivate(const fx::Layout& layout) {
  for (const auto& entry : fs::directory_iterator(layout.msg_dir)) {
    fs::permissions(entry.path(), static_cast<fs::perms>(0600));
  }
}

struct PlantedLinkCase {
  const char* name;  // planted in the base as a link
  bool to_a_file;    // the link points at a file, or at a name where nothing is yet
};

void PrintTo(const PlantedLinkCase& c, std::ostream* os) {
  *os << c.name << (c.to_a_file ? " to a file" : " to nothing");
}

std::vector<PlantedLinkCase> PlantedLinkCases() {
  std::vector<PlantedLinkCase> cases;
  for (const char* name : {names::kMsgHdrTmp, names::kMsgTxtTmp, names::kMsgIdxTmp, names::kMsgToIdxTmp,
                           names::kMsgInfoTmp, names::kLastReadTmp, names::kUsersTmp, names::kJournal}) {
    cases.push_back({name, true});
    cases.push_back({name, false});
  }
  return cases;
}

class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {};

// A link planted under the name of a copy or of the journal is taken away
// and the file created in its place: the file it points at keeps its bytes
// and permissions, none is created where it points at nothing, and the pack
// leaves what it leaves in a clean directory.
TEST_P(PlantedLink, IsReplacedNeverWrittenThrough) {
  const auto& [name, to_a_file] = GetParam();
  fx::TempDir dir;
  fx::TempDir reference_dir;
  const fx::Layout base = fx::Build(Board(), dir.path());
  const fx::Layout reference = fx::Build(Board(), reference_dir.path());
  MakePrivate(base);
  MakePrivate(reference);
  const fs::path victim = to_a_file ? PlantVictim(dir.path()) : dir.path() / "nothing-here";
  fs::create_symlink(victim, base.msg_dir / name);
  const fx::SnapshotEntry victim_before = to_a_file ? Describe(victim) : fx::SnapshotEntry{};

  const fx::RunResult clean = fx::RunDrovane(reference, {"-P", "-R"});
  ASSERT_TRUE(clean.Exited(0)) << clean;
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
  EXPECT_TRUE(run.Exited(0)) << run;

  if (to_a_file) {
    EXPECT_EQ(Describe(victim), victim_before) << "the planted link was written through";
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "a file was created through the planted link";
  }
  for (const auto& entry : fs::directory_iterator(base.msg_dir)) {
    EXPECT_FALSE(entry.is_symlink()) << entry.path().filename() << " is a link";
  }
  fx::DirectorySnapshot packed = Take(base.msg_dir);
  fx::DirectorySnapshot want = Take(reference.msg_dir);
  packed.erase(".");
  want.erase(".");
  EXPECT_TRUE(fx::SameSnapshot(packed, want)) << "the base differs from a pack in a clean directory";
}

INSTANTIATE_TEST_SUITE_P(NewFiles, PlantedLink, ::testing::ValuesIn(PlantedLinkCases()), [](const auto& info) {
  return TestName(info.param.name) + (info.param.to_a_file ? "_ToAFile" : "_ToNothing");
});

struct LinkedFileCase {
  const char* name;  // the base file that is a link
  std::vector<std::string> args;
};

void PrintTo(const LinkedFileCase& c, std::ostream* os) {
  *os << c.name;
  for (const std::string& a : c.args) *os << ' ' << a;
}

class LinkedBaseFile : public ::testing::TestWithParam<LinkedFileCase> {};

// A base file that is a link to a sound file elsewhere is refused before
// anything is written: neither the base nor the file the link points at
// changes.
TEST_P(LinkedBaseFile, IsRefusedBeforeAnythingChanges) {
  const LinkedFileCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout base = fx::Build(Board(), dir.path());
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::rename(base.MsgFile(c.name), elsewhere / c.name);
  fs::create_symlink(elsewhere / c.name, base.msg_dir / c.name);
  const fx::DirectorySnapshot base_before = Take(base.msg_dir);
  const fx::DirectorySnapshot elsewhere_before = Take(elsewhere);

  const fx::RunResult run = fx::RunDrovane(base, c.args);
  EXPECT_TRUE(run.Exited(5)) << run;
  const std::string line = std::string(kBulletText) + c.name + " is a symbolic link: not packed\r\n";
  EXPECT_NE(run.out.find(line), std::string::npos) << run;
  EXPECT_TRUE(fx::SameSnapshot(Take(base.msg_dir), base_before)) << "in the base";
  EXPECT_TRUE(fx::SameSnapshot(Take(elsewhere), elsewhere_before)) << "where the link points";
}

std::vector<LinkedFileCase> LinkedFileCases() {
  std::vector<LinkedFileCase> cases;
  for (const char* name : {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo,
                           names::kLastRead, names::kUsers}) {
    cases.push_back({name, {"-P", "-R"}});
  }
  cases.push_back({names::kMsgIdx, {"-I"}});
  cases.push_back({names::kMsgHdr, {"-I"}});
  cases.push_back({names::kMsgHdr, {"-P", "-W", "-R"}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Jobs, LinkedBaseFile, ::testing::ValuesIn(LinkedFileCases()), [](const auto& info) {
  std::string job = info.param.args[0] == "-I" ? "Reindex" : info.param.args[1] == "-W" ? "PackInPlace" : "Pack";
  return job + "_" + TestName(info.param.name);
});

struct PlantedLogCase {
  const char* name;
  const char* log;  // planted in the work directory as a link
  std::vector<std::string> args;
  const char* missing;  // a base file taken away so that the run fails, or nullptr
  int reported;         // the error number of the report on standard output
};

void PrintTo(const PlantedLogCase& c, std::ostream* os) { *os << c.name; }

class PlantedLog : public ::testing::TestWithParam<PlantedLogCase> {};

// The logs lie in the current directory: a link planted under a log's name
// is never appended to, and a run that cannot write its log fails before it
// changes the base.
TEST_P(PlantedLog, IsNeverWrittenThrough) {
  const PlantedLogCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout base = fx::Build(Board(), dir.path());
  const fs::path victim = PlantVictim(dir.path());
  fs::create_symlink(victim, base.work_dir / c.log);
  if (c.missing != nullptr) fs::remove(base.MsgFile(c.missing));
  const fx::SnapshotEntry victim_before = Describe(victim);
  const fx::DirectorySnapshot base_before = Take(base.msg_dir);

  const fx::RunResult run = fx::RunDrovane(base, c.args);
  // The log that cannot be opened is access denied, and the run ends with
  // that failure even when it was reporting another.
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_NE(run.out.find(std::string(kBulletText) + "ERROR NUMBER   :" + std::to_string(c.reported) + "\r\n"),
            std::string::npos)
      << run;
  EXPECT_EQ(Describe(victim), victim_before) << c.log << " was written through the link";
  EXPECT_TRUE(fx::SameSnapshot(Take(base.msg_dir), base_before)) << "in the base";
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PlantedLog,
    ::testing::Values(PlantedLogCase{"RunLog", names::kLog, {"-P", "-R", "-LOG"}, nullptr, 5},
                      PlantedLogCase{"ErrorLogOfAFailedPack", names::kErrorLog, {"-P"}, names::kMsgHdr, 2},
                      PlantedLogCase{"ErrorLogOfAFailedReindex", names::kErrorLog, {"-I"}, names::kMsgHdr, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct PipeCase {
  const char* name;  // the base file that is a named pipe
  std::vector<std::string> args;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name << ' ' << c.args[0]; }

class PlantedPipe : public ::testing::TestWithParam<PipeCase> {};

// A named pipe where a base file belongs is no file of the base: the run
// fails with access denied at once instead of waiting for a writer, and
// leaves the base as it was.
TEST_P(PlantedPipe, FailsWithoutWaiting) {
  const PipeCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout base = fx::Build(Board(), dir.path());
  fs::remove(base.MsgFile(c.name));
  ASSERT_EQ(::mkfifo((base.msg_dir / c.name).c_str(), 0666), 0);
  const fx::DirectorySnapshot before = Take(base.msg_dir);

  fx::RunOptions options = fx::OptionsFor(base);
  options.timeout = std::chrono::seconds(10);
  const fx::RunResult run = fx::RunDrovane(c.args, options);
  EXPECT_FALSE(run.timed_out) << "the run waited on the pipe";
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_TRUE(fx::SameSnapshot(Take(base.msg_dir), before)) << "in the base";
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedPipe,
                         ::testing::Values(PipeCase{names::kMsgHdr, {"-P", "-R"}},
                                           PipeCase{names::kMsgTxt, {"-P", "-R"}}, PipeCase{names::kMsgHdr, {"-I"}}),
                         [](const auto& info) {
                           return std::string(info.param.args[0] == "-I" ? "Reindex_" : "Pack_") +
                                  TestName(info.param.name);
                         });

// drovane-check reads a base for anyone who asks: a base file that is a link
// to another file is refused, and not a byte of that file is shown, in the
// report or in a message's text.
TEST(CheckTool, DoesNotReadThroughALinkedBaseFile) {
  const std::string secret = "the-sysop-password-is-swordfish";
  fx::TempDir dir;
  fx::Description d = Board();
  for (fx::Message& m : d.messages) m.text = {secret};
  const fx::Layout base = fx::Build(d, dir.path());
  const fs::path secret_file = dir.path() / "secret";
  fs::rename(base.MsgFile(names::kMsgTxt), secret_file);
  fs::create_symlink(secret_file, base.msg_dir / names::kMsgTxt);
  const std::string number = std::to_string(base.headers[0].MsgNum.Get());

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string> >{{base.msg_path},
                                              {"--json", base.msg_path},
                                              {"list", base.msg_path},
                                              {"list", "--text", number, base.msg_path},
                                              {"list", "--json", "--text", number, base.msg_path}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fx::RunResult run = fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(base));
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_EQ(run.out.find("swordfish"), std::string::npos) << run;
    EXPECT_EQ(run.err.find("swordfish"), std::string::npos) << run;
  }
}

uid_t NobodyUser() {
  const passwd* pw = ::getpwnam("nobody");
  return pw != nullptr ? pw->pw_uid : 65534;
}

gid_t NobodyGroup() {
  const group* gr = ::getgrnam("nogroup");
  return gr != nullptr ? gr->gr_gid : 65534;
}

struct OwnerCase {
  const char* name;
  std::vector<std::string> args;
  const char* missing;  // a base file absent before the run, or nullptr
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class KeepsOwners : public ::testing::TestWithParam<OwnerCase> {};

// The administrator packs the board's own base: every file of it is still
// the board's, with the permissions it had; a file that was missing is
// created as the directory's.
TEST_P(KeepsOwners, FilesStayTheBoards) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give files to another user";
  const OwnerCase& c = GetParam();
  const uid_t uid = NobodyUser();
  const gid_t gid = NobodyGroup();
  fx::TempDir dir;
  const fx::Layout base = fx::Build(Board(), dir.path());
  if (c.missing != nullptr) fs::remove(base.MsgFile(c.missing));
  std::map<std::string, mode_t> modes;
  for (const auto& entry : fs::directory_iterator(base.msg_dir)) {
    const std::string name = entry.path().filename().string();
    modes[name] = name == names::kUsers || name == names::kLastRead ? 0600 : 0640;
    ASSERT_EQ(::chown(entry.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), modes[name]), 0);
  }
  ASSERT_EQ(::chown(base.msg_dir.c_str(), uid, gid), 0);

  const fx::RunResult run = fx::RunDrovane(base, c.args);
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_FALSE(HasTmpFiles(base));
  EXPECT_FALSE(Exists(base, names::kJournal));
  if (c.missing != nullptr) {
    EXPECT_TRUE(Exists(base, c.missing)) << c.missing << " was not created";
  }
  const fx::DirectorySnapshot after = Take(base.msg_dir);
  for (const auto& [name, entry] : after) {
    EXPECT_EQ(entry.owner, uid) << name;
    EXPECT_EQ(entry.group, gid) << name;
    if (modes.contains(name)) {
      EXPECT_TRUE(entry.mode == modes[name]) << name << ": mode " << std::oct << entry.mode << ", was " << modes[name];
    }
  }
  EXPECT_EQ(after.size(), modes.size() + 1 + (c.missing != nullptr ? 1 : 0)) << "files came or went";
}

INSTANTIATE_TEST_SUITE_P(Jobs, KeepsOwners,
                         ::testing::Values(OwnerCase{"Pack", {"-P", "-R", "-DEL"}, nullptr},
                                           OwnerCase{"PackInPlace", {"-P", "-R", "-W"}, nullptr},
                                           OwnerCase{"Reindex", {"-I"}, nullptr},
                                           OwnerCase{"PackWithoutSummary", {"-P", "-R"}, names::kMsgInfo},
                                           OwnerCase{"ReindexWithoutSummary", {"-I"}, names::kMsgInfo}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace drovane
