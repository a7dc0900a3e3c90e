// End-to-end tests of the file replacement of a normal pack: the new files
// take the old names all or nothing, and a replacement that a crash cut
// short is finished by the next run.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/in_place_records.h"
#include "rebuild/journal.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/pack_expectations.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

using namespace packtest;

// The seven files a replacement may put in place, in its order.
const std::vector<RenamePair> kRenames = {
    {names::kMsgInfoTmp, names::kMsgInfo}, {names::kMsgIdxTmp, names::kMsgIdx}, {names::kMsgToIdxTmp, names::kMsgToIdx},
    {names::kMsgTxtTmp, names::kMsgTxt},   {names::kMsgHdrTmp, names::kMsgHdr}, {names::kLastReadTmp, names::kLastRead},
    {names::kUsersTmp, names::kUsers},
};

fx::Description OldBase() {
  fx::Description d;
  for (int i = 0; i < 40; ++i) {
    d.messages.push_back({.num = 500 + 2 * i,
                          .board = 1 + i % 3,
                          .attr = static_cast<std::uint8_t>(i % 4 == 1),
                          .text_records = 1 + i % 2});
  }
  for (int u = 0; u < 6; ++u) {
    d.users.push_back({.high_msg_read = static_cast<std::uint16_t>(500 + 11 * u), .last_read = {{1, 520}, {2, 561}}});
  }
  return d;
}

// A packed base: nothing in it to drop.
fx::Description NewBase() {
  fx::Description d;
  for (int i = 0; i < 12; ++i) d.messages.push_back({.num = 1 + i, .board = 2, .text_records = 2});
  for (int u = 0; u < 6; ++u)
    d.users.push_back({.high_msg_read = static_cast<std::uint16_t>(u), .last_read = {{2, 3}}});
  return d;
}

using FileBytes = std::map<std::string, std::vector<std::uint8_t>>;

FileBytes BaseBytes(const fs::path& msg_dir) {
  FileBytes out;
  for (const RenamePair& r : kRenames) {
    const auto path = fx::FindFile(msg_dir, r.to);
    if (path) out[r.to] = fx::ReadBytes(*path);
  }
  return out;
}

void WriteJournalText(const fx::Layout& base, const std::string& text) {
  std::ofstream out(base.msg_dir / names::kJournal, std::ios::binary | std::ios::trunc);
  out << text;
}

// An old base with the new files laid beside it as .TMP files and a journal,
// as a replacement leaves them when it stops after `done` renames.
struct Interrupted {
  fx::TempDir old_dir;
  fx::TempDir new_dir;
  fx::Layout base;
  fx::Layout fresh;

  explicit Interrupted(std::size_t done)
      : base(fx::Build(OldBase(), old_dir.path())), fresh(fx::Build(NewBase(), new_dir.path())) {
    for (std::size_t i = 0; i < kRenames.size(); ++i) {
      const auto source = fresh.MsgFile(kRenames[i].to);
      // Removed first: MinGW's copy_file takes any two files of one disk
      // for the same file (it compares inode numbers, which Windows lacks)
      // and refuses to overwrite.
      const fs::path target = base.msg_dir / (i < done ? kRenames[i].to : kRenames[i].from);
      fs::remove(target);
      fs::copy_file(source, target);
    }
    WriteJournalText(base, JournalText(kRenames));
  }
};

struct FinishCase {
  const char* name;
  std::vector<std::string> args;
  std::size_t done;
};

void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class FinishInterrupted : public ::testing::TestWithParam<FinishCase> {};

// The next -P or -I finds the journal, finishes the renames still to do,
// says so on standard output and in the log, and goes on with its job on
// the finished base.
TEST_P(FinishInterrupted, NextJobFinishesTheRenames) {
  const FinishCase& c = GetParam();
  Interrupted state(c.done);
  const fx::RunResult run = fx::RunDrovane(state.base, c.args);
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("\xFE Finished an interrupted replacement\r\n"), std::string::npos) << run;
  EXPECT_TRUE(Contains(LogTexts(state.base), "\xFE Finished an interrupted replacement"));
  EXPECT_FALSE(Exists(state.base, names::kJournal));
  EXPECT_FALSE(HasTmpFiles(state.base));
  // The new base had nothing to drop, so either job leaves exactly the new
  // base (the name records compared by their used text: the index rebuild
  // chooses its own bytes after each name).
  const FileBytes now = BaseBytes(state.base.msg_dir);
  const FileBytes want = BaseBytes(state.fresh.msg_dir);
  ASSERT_EQ(now.size(), want.size());
  for (const auto& [name, bytes] : want) {
    if (name == names::kMsgToIdx) continue;
    EXPECT_TRUE(now.at(name) == bytes) << name;
  }
  EXPECT_EQ(fx::Texts(Records<MsgToIdxRecord>(state.base, names::kMsgToIdx)),
            fx::Texts(Records<MsgToIdxRecord>(state.fresh, names::kMsgToIdx)));
}

INSTANTIATE_TEST_SUITE_P(Jobs, FinishInterrupted,
                         ::testing::Values(FinishCase{"PackNothingRenamed", {"-P", "-LOG"}, 0},
                                           FinishCase{"PackHalfRenamed", {"-P", "-LOG"}, 3},
                                           FinishCase{"PackAllRenamed", {"-P", "-LOG"}, 7},
                                           FinishCase{"ReindexNothingRenamed", {"-I", "-LOG"}, 0},
                                           FinishCase{"ReindexHalfRenamed", {"-I", "-LOG"}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadJournalCase {
  const char* name;
  std::vector<std::string> args;
  std::string journal;  // empty: the journal of all seven renames
  const char* missing;  // a file removed under both its names, or nullptr
  int exit_code;
  std::string line;
};

void PrintTo(const BadJournalCase& c, std::ostream* os) { *os << c.name; }

class UncompletableJournal : public ::testing::TestWithParam<BadJournalCase> {};

// A journal that cannot be completed, or that is not one, is reported and
// left in place, the run fails, and no file is touched.
TEST_P(UncompletableJournal, IsReportedAndLeft) {
  const BadJournalCase& c = GetParam();
  Interrupted state(2);
  if (!c.journal.empty()) WriteJournalText(state.base, c.journal);
  if (c.missing != nullptr) {
    for (const RenamePair& r : kRenames) {
      if (r.to != c.missing) continue;
      fs::remove(state.base.msg_dir / r.from);
      fs::remove(state.base.msg_dir / r.to);
    }
  }
  const fx::DirectorySnapshot before = fx::SnapshotOf(state.base.msg_dir);
  const fx::RunResult run = fx::RunDrovane(state.base, c.args);
  ASSERT_TRUE(run.Exited(c.exit_code)) << run;
  EXPECT_NE(run.out.find(std::string(kBulletText) + c.line + "\r\n"), std::string::npos) << run;
  EXPECT_NE(run.out.find("\xFE The journal "), std::string::npos) << run;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(state.base.msg_dir), before)) << "a file of the base changed";
}

INSTANTIATE_TEST_SUITE_P(
    Journals, UncompletableJournal,
    ::testing::Values(
        BadJournalCase{"PackFileMissingUnderBothNames",
                       {"-P"},
                       "",
                       names::kMsgTxt,
                       2,
                       "Cannot finish an interrupted replacement: MSGTXT.TMP and MSGTXT.BBS are both missing"},
        BadJournalCase{"ReindexFileMissingUnderBothNames",
                       {"-I"},
                       "",
                       names::kUsers,
                       2,
                       "Cannot finish an interrupted replacement: USERS.TMP and USERS.BBS are both missing"},
        BadJournalCase{"NameOutsideTheBase",
                       {"-P"},
                       "DROVANE REPLACEMENT JOURNAL 1\r\nMSGHDR.TMP ../MSGHDR.BBS\r\nEND\r\n",
                       nullptr,
                       100,
                       "Cannot read the replacement journal"},
        BadJournalCase{"RenameNotOfTheBase",
                       {"-P"},
                       "DROVANE REPLACEMENT JOURNAL 1\r\nMSGHDR.TMP MSGTXT.BBS\r\nEND\r\n",
                       nullptr,
                       100,
                       "Cannot read the replacement journal"},
        BadJournalCase{"UnknownVersion",
                       {"-P"},
                       "DROVANE REPLACEMENT JOURNAL 9\r\nMSGHDR.TMP MSGHDR.BBS 1 2 3 4 5 6\r\nEND\r\n",
                       nullptr,
                       100,
                       "Cannot read the replacement journal: it is of version 9, not one this version of Drovane "
                       "knows"},
        BadJournalCase{"CurrentVersionWithoutDigests",
                       {"-P"},
                       "DROVANE REPLACEMENT JOURNAL 3\r\nMSGHDR.TMP MSGHDR.BBS 10 20 30 40\r\nEND\r\n",
                       nullptr,
                       100,
                       "Cannot read the replacement journal"},
        BadJournalCase{"ForeignHeading",
                       {"-P"},
                       "SOMETHING ELSE\r\nEND\r\n",
                       nullptr,
                       100,
                       "Cannot read the replacement journal"}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal cut short was being written when the run stopped, before any
// rename: it is discarded, the stale .TMP files are rebuilt, and the pack of
// the old base goes on as if nothing had happened.
TEST(Replacement, UnfinishedJournalIsDiscarded) {
  Interrupted state(0);
  const std::string whole = JournalText(kRenames);
  WriteJournalText(state.base, whole.substr(0, whole.size() - 3));
  const fx::RunResult run = fx::RunDrovane(state.base, {"-P", "-R"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("\xFE Discarded an unfinished replacement journal\r\n"), std::string::npos) << run;
  ExpectPackedBase(state.base, true);
  EXPECT_FALSE(Exists(state.base, names::kJournal));
  EXPECT_FALSE(HasTmpFiles(state.base));
}

#ifndef _WIN32
mode_t Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
#endif

// After a pack the new files carry the old names and the old files'
// permission bits (an existing file under another letter case is replaced,
// not doubled), nothing temporary is left, and a .BBS that was missing is
// simply created. (Windows has no permission bits: there only the names.)
TEST(Replacement, NewFilesTakeTheOldNamesAndPermissions) {
  for (const bool lower_case : {false, true}) {
    SCOPED_TRACE(lower_case ? "lower-case names" : "upper-case names");
    fx::Description d = OldBase();
    d.settings.lower_case_names = lower_case;
    d.settings.write_msginfo = false;
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
#ifndef _WIN32
    const std::vector<std::pair<const char*, mode_t>> modes = {{names::kMsgHdr, 0640}, {names::kMsgTxt, 0600},
                                                               {names::kMsgIdx, 0604}, {names::kMsgToIdx, 0660},
                                                               {names::kUsers, 0620},  {names::kLastRead, 0444}};
    for (const auto& [name, mode] : modes) fs::permissions(base.MsgFile(name), static_cast<fs::perms>(mode));
#endif
    const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_NE(run.out.find("\xFE Erasing Original Files\r\n\xFE Renaming New Files\r\n"), std::string::npos) << run;
#ifndef _WIN32
    for (const auto& [name, mode] : modes) EXPECT_EQ(Mode(base.MsgFile(name)), mode) << name;
#endif
    ExpectPackedBase(base, true);
    EXPECT_FALSE(HasTmpFiles(base));
    EXPECT_FALSE(Exists(base, names::kJournal));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base.msg_dir)) ++files;
    EXPECT_EQ(files, 7u);
  }
}

// The trace of a run of the faulty binary: one "index kind path" per
// operation.
std::vector<std::pair<std::string, std::string>> Trace(const fs::path& file) {
  std::vector<std::pair<std::string, std::string>> ops;
  std::ifstream in(file);
  std::string index, kind, path;
  while (in >> index >> kind >> path) ops.emplace_back(kind, path);
  return ops;
}

// The journal takes the digests of the files the rebuilds read or wrote
// whole as their bytes passed: from the first flush of a copy to the
// renames only the live index files, which no phase reads, are read, and
// no copy is ever read back.
TEST(Replacement, JournalReadsOnlyWhatNoPhaseRead) {
  fx::TempDir dir;
  const fx::Layout base = fx::Build(OldBase(), dir.path());
  const fs::path trace = dir.path() / "trace";
  ASSERT_TRUE(fx::RunFaultyDrovane(base, {"-P", "-R"}, {{"DROVANE_FAULT_TRACE", trace.string()}}).Exited(0));
  const auto ops = Trace(trace);
  bool flushing = false;
  for (const auto& [kind, path] : ops) {
    const std::string name = faults::Upper(fs::path(path).filename().string());
    if (kind == "rename") break;
    if (kind == "sync" && name.ends_with(".TMP")) flushing = true;
    if (kind != "read") continue;
    EXPECT_FALSE(name.ends_with(".TMP")) << "a copy read back: " << name;
    if (flushing) {
      EXPECT_TRUE(name == names::kMsgIdx || name == names::kMsgToIdx || name == names::kMsgInfo)
          << "read again for the journal: " << name;
    }
  }
}

// A crash at any operation of a normal pack, with every unflushed byte and
// directory change lost, leaves either the old base whole or a journal, and
// one more run leaves exactly what an uninterrupted pack leaves.
TEST(Replacement, CrashAtAnyOperationThenOneMoreRun) {
  fx::TempDir reference_dir;
  const fx::Layout reference = fx::Build(OldBase(), reference_dir.path());
  const FileBytes old_bytes = BaseBytes(reference.msg_dir);
  const fs::path trace = reference_dir.path() / "trace";
  ASSERT_TRUE(fx::RunFaultyDrovane(reference, {"-P", "-R"}, {{"DROVANE_FAULT_TRACE", trace.string()}}).Exited(0));
  const FileBytes packed = BaseBytes(reference.msg_dir);
  const auto ops = Trace(trace);
  ASSERT_GT(ops.size(), 20u);
  std::size_t first_rename = 0;
  while (first_rename < ops.size() && ops[first_rename].first != "rename") ++first_rename;
  ASSERT_LT(first_rename, ops.size()) << "the trace shows no rename";

  const std::vector<std::string> lines = faults::ReadLines(trace);
  for (const std::int64_t point : faults::LoopPoints(lines, 1, static_cast<std::int64_t>(ops.size()))) {
    const auto op = static_cast<std::size_t>(point);
    SCOPED_TRACE("crash before operation " + std::to_string(op) + ": " + ops[op - 1].first + " " + ops[op - 1].second);
    fx::TempDir dir;
    const fx::Layout base = fx::Build(OldBase(), dir.path());
    const fx::RunResult crashed = fx::RunFaultyDrovane(
        base, {"-P", "-R"}, {{"DROVANE_FAULT", faults::CrashMode("crash-dir") + ":" + std::to_string(op)}});
    ASSERT_TRUE(crashed.Exited(99)) << crashed;
    const bool journal = Exists(base, names::kJournal);
    const FileBytes now = BaseBytes(base.msg_dir);
    if (!journal) {
      EXPECT_TRUE(now == old_bytes || now == packed) << "a mix of old and new files without a journal";
    }
    if (op <= first_rename) {
      EXPECT_TRUE(now == old_bytes) << "the live base changed before the replacement";
    }

    const fx::RunResult again = fx::RunDrovane(base, {"-P", "-R"});
    ASSERT_TRUE(again.Exited(0)) << again;
    const bool finished = again.out.find("Finished an interrupted replacement") != std::string::npos;
    if (faults::kPowerCutsSimulated) {
      EXPECT_EQ(finished, journal) << again;
    } else {
      // A kill keeps the part of the journal written so far, where a power
      // cut loses it: the next run discards a journal the renames had not
      // begun with, and finishes any other.
      const bool discarded = again.out.find("Discarded an unfinished replacement journal") != std::string::npos;
      EXPECT_EQ(finished || discarded, journal) << again;
      if (discarded) {
        EXPECT_LE(op, first_rename) << again;
      }
    }
    EXPECT_TRUE(BaseBytes(base.msg_dir) == packed) << "the base differs from an uninterrupted pack";
    EXPECT_FALSE(Exists(base, names::kJournal));
    EXPECT_FALSE(HasTmpFiles(base));
  }
}

// The operations of a pack of the old base that rename a copy over a live
// file, from 0, in a trace of the faulty binary.
std::vector<std::size_t> RenameOperations(const std::vector<std::string>& args) {
  fx::TempDir probe_dir;
  const fx::Layout probe = fx::Build(OldBase(), probe_dir.path());
  const fs::path trace = probe_dir.path() / "trace";
  EXPECT_TRUE(fx::RunFaultyDrovane(probe, args, {{"DROVANE_FAULT_TRACE", trace.string()}}).Exited(0));
  const auto ops = Trace(trace);
  std::vector<std::size_t> renames;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].first == "rename") renames.push_back(i);
  }
  return renames;
}

// A pack of the old base killed after its first `renamed` renames (all of
// them: right after the last): the journal is written and every .TMP copy
// not yet renamed is complete.
void KillAfterRenames(const fx::Layout& base, const std::vector<std::string>& args, std::size_t renamed) {
  const std::vector<std::size_t> renames = RenameOperations(args);
  ASSERT_EQ(renames.size(), kRenames.size()) << "the trace shows another number of renames";
  // Operations are counted from 1 by the fault plan.
  const std::size_t op = renamed < renames.size() ? renames[renamed] + 1 : renames.back() + 2;
  const fx::RunResult killed = fx::RunFaultyDrovane(base, args, {{"DROVANE_FAULT", "kill:" + std::to_string(op)}});
  ASSERT_TRUE(killed.Exited(99)) << killed;
  ASSERT_TRUE(Exists(base, names::kJournal));
}

// A pack of the old base killed right before its first rename: the journal
// is written, every .TMP copy is complete, nothing is renamed yet.
void KillBeforeTheFirstRename(const fx::Layout& base, const std::vector<std::string>& args) {
  KillAfterRenames(base, args, 0);
}

void Append(const fs::path& file, std::size_t bytes, std::uint8_t value) {
  std::vector<std::uint8_t> content = fx::ReadBytes(file);
  content.insert(content.end(), bytes, value);
  fx::WriteBytes(file, content);
}

void Overwrite(const fs::path& file, std::size_t at, std::uint8_t value) {
  std::vector<std::uint8_t> content = fx::ReadBytes(file);
  content.at(at) = value;
  fx::WriteBytes(file, content);
}

struct ChangedCase {
  const char* name;
  std::function<void(const fx::Layout&)> change;
  const char* refused;  // the file the refusal names
};

void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class ChangedAfterAnInterruptedPack : public ::testing::TestWithParam<ChangedCase> {};

// Anything but whole records appended to a user file, done to a file the
// interrupted pack still has to replace, stops the next run before its
// first rename: the change is not silently discarded, the journal stays
// for the sysop and no file of the base changes.
TEST_P(ChangedAfterAnInterruptedPack, IsRefusedAndTheJournalKept) {
  const ChangedCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout base = fx::Build(OldBase(), dir.path());
  KillBeforeTheFirstRename(base, {"-P", "-R"});
  c.change(base);
  const fx::DirectorySnapshot before = fx::SnapshotOf(base.msg_dir);
  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
  EXPECT_TRUE(run.Exited(5)) << run;
  EXPECT_NE(run.out.find(std::string(kBulletText) + c.refused + " changed after an interrupted pack: not replaced\r\n"),
            std::string::npos)
      << run;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(base.msg_dir), before)) << "a file of the base changed";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedAfterAnInterruptedPack,
    ::testing::Values(
        ChangedCase{"MessagePosted", [](const fx::Layout& b) { Append(b.MsgFile(names::kMsgHdr), kHdrSize, 0x11); },
                    names::kMsgHdr},
        ChangedCase{"TextRewritten", [](const fx::Layout& b) { Overwrite(b.MsgFile(names::kMsgTxt), 7, 0x5A); },
                    names::kMsgTxt},
        ChangedCase{"UserRecordRewritten", [](const fx::Layout& b) { Overwrite(b.MsgFile(names::kUsers), 3, 0x5A); },
                    names::kUsers},
        ChangedCase{"HalfARecordAppended",
                    [](const fx::Layout& b) { Append(b.MsgFile(names::kLastRead), kLastReadSize / 2, 0); },
                    names::kLastRead},
        ChangedCase{"InfoRewritten",
                    [](const fx::Layout& b) {
                      fx::WriteBytes(b.msg_dir / names::kMsgInfo, std::vector<std::uint8_t>(kInfoSize));
                    },
                    names::kMsgInfo},
        ChangedCase{"CopyCutShort",
                    [](const fx::Layout& b) {
                      std::vector<std::uint8_t> copy = fx::ReadBytes(b.MsgFile(names::kMsgTxtTmp));
                      copy.resize(copy.size() - kTxtSize);
                      fx::WriteBytes(b.MsgFile(names::kMsgTxtTmp), copy);
                    },
                    names::kMsgTxtTmp}),
    [](const auto& info) { return std::string(info.param.name); });

// Records a board appends to the user files after the interruption (users
// who sign up) are carried to the end of the packed user files.
TEST(Replacement, RecordsAppendedToTheUserFilesAreCarriedOver) {
  fx::TempDir reference_dir;
  const fx::Layout reference = fx::Build(OldBase(), reference_dir.path());
  ASSERT_TRUE(fx::RunDrovane(reference, {"-P", "-R"}).Exited(0));
  fx::TempDir dir;
  const fx::Layout base = fx::Build(OldBase(), dir.path());
  KillBeforeTheFirstRename(base, {"-P", "-R"});
  Append(base.MsgFile(names::kUsers), 2 * kUserSize, 0);
  Append(base.MsgFile(names::kLastRead), kLastReadSize, 0);
  const fx::RunResult run = fx::RunDrovane(base, {"-I"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("\xFE Finished an interrupted replacement\r\n"), std::string::npos) << run;
  for (const auto& [name, bytes] :
       {std::pair{names::kUsers, 2 * kUserSize}, std::pair{names::kLastRead, kLastReadSize}}) {
    std::vector<std::uint8_t> want = fx::ReadBytes(reference.MsgFile(name));
    want.insert(want.end(), bytes, 0);
    EXPECT_TRUE(fx::ReadBytes(base.MsgFile(name)) == want) << name;
  }
  EXPECT_FALSE(HasTmpFiles(base));
  EXPECT_FALSE(Exists(base, names::kJournal));
}

// The base files as a sysop's backup keeps them: bytes and modification
// times (as cp -a copies them).
class Backup {
 public:
  explicit Backup(const fx::Layout& base) {
    for (const RenamePair& r : kRenames) {
      const auto path = fx::FindFile(base.msg_dir, r.to);
      if (!path) continue;
      fs::copy_file(*path, dir_.path() / r.to);
      fs::last_write_time(dir_.path() / r.to, fs::last_write_time(*path));
    }
  }
  // Copies `name` back over the live file, its time kept.
  void Restore(const fx::Layout& base, const std::string& name) const {
    const fs::path live = base.msg_dir / name;
    fs::remove(live);
    fs::copy_file(dir_.path() / name, live);
    fs::last_write_time(live, fs::last_write_time(dir_.path() / name));
  }

 private:
  fx::TempDir dir_;
};

enum class Outcome : std::uint8_t { kDropped, kFinished, kRefused };

struct RestoreCase {
  const char* name;
  std::size_t renamed;                // renames the killed pack did
  std::vector<std::string> restored;  // base files put back from the backup
  std::size_t users_signed_up;        // USERS.BBS records the board appends after
  Outcome outcome;
  const char* refused;  // the file the refusal names
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> AllBaseFiles() {
  std::vector<std::string> all;
  for (const RenamePair& r : kRenames) all.push_back(r.to);
  return all;
}

class RestoredAfterAnInterruptedPack : public ::testing::TestWithParam<RestoreCase> {};

// A sysop who puts the base back from a copy made before a pack that was
// killed during its renames finds the base the copy holds, packed once by
// the next pack: the journal and the copies left are of another base and
// are set aside. A base put back in part is neither finished nor dropped,
// and one not put back at all is finished.
TEST_P(RestoredAfterAnInterruptedPack, IsTreatedAsTheBaseItIs) {
  const RestoreCase& c = GetParam();
  fx::TempDir reference_dir;
  const fx::Layout reference = fx::Build(OldBase(), reference_dir.path());
  ASSERT_TRUE(fx::RunDrovane(reference, {"-P", "-R"}).Exited(0));
  const FileBytes packed = BaseBytes(reference.msg_dir);
  fx::TempDir dir;
  const fx::Layout base = fx::Build(OldBase(), dir.path());
  const Backup backup(base);
  KillAfterRenames(base, {"-P", "-R"}, c.renamed);
  for (const std::string& name : c.restored) backup.Restore(base, name);
  if (c.users_signed_up > 0) Append(base.MsgFile(names::kUsers), c.users_signed_up * kUserSize, 0);
  const fx::DirectorySnapshot before = fx::SnapshotOf(base.msg_dir);

  const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R", "-LOG"});
  const std::string dropped = "\xFE The base was restored: the interrupted pack is dropped";
  const std::string finished = "\xFE Finished an interrupted replacement";
  switch (c.outcome) {
    case Outcome::kDropped:
    case Outcome::kFinished: {
      ASSERT_TRUE(run.Exited(0)) << run;
      const std::string& said = c.outcome == Outcome::kDropped ? dropped : finished;
      const std::string& not_said = c.outcome == Outcome::kDropped ? finished : dropped;
      EXPECT_NE(run.out.find(said + "\r\n"), std::string::npos) << run;
      EXPECT_EQ(run.out.find(not_said), std::string::npos) << run;
      EXPECT_TRUE(Contains(LogTexts(base), said));
      EXPECT_FALSE(Exists(base, names::kJournal));
      EXPECT_FALSE(HasTmpFiles(base));
      // Packed once: the headers renumbered and the last-read pointers
      // translated from the old numbers a single time.
      const FileBytes now = BaseBytes(base.msg_dir);
      ASSERT_EQ(now.size(), packed.size());
      for (const auto& [name, bytes] : packed) EXPECT_TRUE(now.at(name) == bytes) << name;
      break;
    }
    case Outcome::kRefused:
      EXPECT_TRUE(run.Exited(5)) << run;
      EXPECT_NE(
          run.out.find(std::string(kBulletText) + c.refused + " changed after an interrupted pack: not replaced\r\n"),
          std::string::npos)
          << run;
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(base.msg_dir), before)) << "a file of the base changed";
      EXPECT_TRUE(Exists(base, names::kJournal));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Restores, RestoredAfterAnInterruptedPack,
    ::testing::Values(
        RestoreCase{"WholeAfterOneRename", 1, AllBaseFiles(), 0, Outcome::kDropped, nullptr},
        RestoreCase{"WholeAfterFourRenames", 4, AllBaseFiles(), 0, Outcome::kDropped, nullptr},
        RestoreCase{"WholeBeforeTheUserFiles", 5, AllBaseFiles(), 0, Outcome::kDropped, nullptr},
        RestoreCase{"WholeAfterTheLastRename", 7, AllBaseFiles(), 0, Outcome::kDropped, nullptr},
        RestoreCase{"NoneAfterFourRenames", 4, {}, 0, Outcome::kFinished, nullptr},
        RestoreCase{"NoneAfterTheLastRename", 7, {}, 0, Outcome::kFinished, nullptr},
        RestoreCase{"IndexAloneAfterFourRenames", 4, {names::kMsgIdx}, 0, Outcome::kRefused, names::kMsgIdx},
        RestoreCase{"HeadersAloneAfterTheLastRename", 7, {names::kMsgHdr}, 0, Outcome::kRefused, names::kMsgHdr},
        RestoreCase{"UsersAloneAfterTheLastRename", 7, {names::kUsers}, 0, Outcome::kRefused, names::kUsers},
        RestoreCase{"WholeThenAUserSignedUp", 4, AllBaseFiles(), 1, Outcome::kRefused, names::kUsers}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal that the program before this version left (sizes, times and a
// digest of the user files only, no digest of the copies) is finished as
// that version finished it, so that an upgrade never strands a base.
TEST(Replacement, JournalOfThePreviousVersionIsFinished) {
  fx::TempDir reference_dir;
  const fx::Layout reference = fx::Build(OldBase(), reference_dir.path());
  ASSERT_TRUE(fx::RunDrovane(reference, {"-P", "-R"}).Exited(0));
  fx::TempDir dir;
  const fx::Layout base = fx::Build(OldBase(), dir.path());
  KillAfterRenames(base, {"-P", "-R"}, 3);
  const std::vector<std::uint8_t> written = fx::ReadBytes(base.msg_dir / names::kJournal);
  const Journal journal = ParseJournal(std::string(written.begin(), written.end()));
  ASSERT_EQ(journal.state, Journal::State::kComplete);
  // That version digested the user files, still to be renamed here, with
  // 64-bit FNV-1a.
  std::string text = "DROVANE REPLACEMENT JOURNAL 2\r\n";
  for (const RenamePair& r : journal.renames) {
    const bool user_file = r.to == names::kUsers || r.to == names::kLastRead;
    std::uint64_t digest = 0;
    if (user_file) {
      ASSERT_TRUE(Exists(base, r.from)) << r.to << " is renamed already";
      std::vector<std::uint8_t> old_file = fx::ReadBytes(base.MsgFile(r.to));
      old_file.resize(static_cast<std::size_t>(r.to_size));
      digest = Fnv1a64(old_file.data(), old_file.size());
    }
    text += r.from + " " + r.to + " " + std::to_string(r.to_size) + " " + std::to_string(r.to_mtime_ns) + " " +
            std::to_string(digest) + " " + std::to_string(r.from_size) + "\r\n";
  }
  WriteJournalText(base, text + "END\r\n");
  Append(base.MsgFile(names::kUsers), kUserSize, 0);
  const fx::RunResult run = fx::RunDrovane(base, {"-I"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("\xFE Finished an interrupted replacement\r\n"), std::string::npos) << run;
  std::vector<std::uint8_t> users = fx::ReadBytes(reference.MsgFile(names::kUsers));
  users.insert(users.end(), kUserSize, 0);
  EXPECT_TRUE(fx::ReadBytes(base.MsgFile(names::kUsers)) == users);
  EXPECT_TRUE(fx::ReadBytes(base.MsgFile(names::kMsgHdr)) == fx::ReadBytes(reference.MsgFile(names::kMsgHdr)));
  EXPECT_FALSE(Exists(base, names::kJournal));
}

}  // namespace
}  // namespace drovane
