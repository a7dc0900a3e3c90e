// -BAK: the base a normal pack replaces, kept in DROVANE.BAK with its
// manifest BACKUP.DAT. The kept files are the base before the pack byte for
// byte, the files the pack replaces kept by hard links (no byte written for
// them) and a file it leaves in place by a copy that the board's later
// writes do not reach; the manifest lists exactly the headers the preview
// names as dropped; one generation is kept; a write-in-place pack keeps
// none and a dry run only says what would be kept; drovane-check export
// --dropped gives the dropped messages back with their reasons.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/backup_records.h"
#include "base/content_digest.h"
#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "rebuild/journal.h"
#include "support/directory_snapshot.h"
#include "support/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr char kKeptLine[] = "\xFE The old base is kept in DROVANE.BAK";

struct Manifest {
  BackupHeaderRecord header{};
  std::vector<BackupFileRecord> files;
  std::vector<BackupDroppedRecord> dropped;
};

// BACKUP.DAT, its digests and counts checked.
Manifest ReadManifest(const fs::path& dir) {
  const std::string bytes = fx::ReadText(dir / "BACKUP.DAT");
  Manifest m;
  EXPECT_GE(bytes.size(), static_cast<std::size_t>(kBackupDroppedOffset));
  if (bytes.size() < static_cast<std::size_t>(kBackupDroppedOffset)) return m;
  std::memcpy(&m.header, bytes.data(), sizeof m.header);
  EXPECT_EQ(std::memcmp(m.header.magic, kBackupMagic, sizeof m.header.magic), 0);
  ContentDigest own;
  own.Add(&m.header, offsetof(BackupHeaderRecord, digest));
  EXPECT_EQ(own.Value(), m.header.digest.Get());
  ContentDigest body;
  body.Add(bytes.data() + sizeof m.header, bytes.size() - sizeof m.header);
  EXPECT_EQ(body.Value(), m.header.body_digest.Get());
  EXPECT_EQ(m.header.files.Get(), kBackupFiles);
  EXPECT_EQ(static_cast<std::size_t>(kBackupDroppedOffset) + m.header.dropped.Get() * sizeof(BackupDroppedRecord),
            bytes.size());
  m.files.resize(kBackupFiles);
  std::memcpy(m.files.data(), bytes.data() + kBackupFilesOffset, kBackupFiles * sizeof(BackupFileRecord));
  m.dropped.resize(static_cast<std::size_t>(m.header.dropped.Get()));
  std::memcpy(m.dropped.data(), bytes.data() + kBackupDroppedOffset, m.dropped.size() * sizeof(BackupDroppedRecord));
  return m;
}

std::uint64_t DigestOfFile(const fs::path& path) {
  const std::string bytes = fx::ReadText(path);
  ContentDigest digest;
  digest.Add(bytes.data(), bytes.size());
  return digest.Value();
}

// The seven files of a base directory, by upper-case name.
fx::DirectorySnapshot BaseFiles(const fs::path& dir) {
  fx::DirectorySnapshot files = fx::SnapshotOf(dir, {.upper_case_names = true});
  for (auto it = files.begin(); it != files.end();) {
    it = it->second.kind == fx::SnapshotEntry::Kind::kFile && it->first != "BACKUP.DAT" ? std::next(it)
                                                                                        : files.erase(it);
  }
  return files;
}

#ifdef _WIN32
// Held files cannot be linked on Windows, whose shares keep them: the kept
// files are copies there, and the tests of links skip.
inline constexpr bool kLinksOfHeldFiles = false;
std::uint64_t InodeOf(const fs::path&) { return 0; }
#else
inline constexpr bool kLinksOfHeldFiles = true;
std::uint64_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
}
#endif

// A board with something of every kind to drop, and users to renumber.
fx::Description Board(std::uint64_t seed, int messages = 60) {
  fx::RandomOptions options;
  options.messages = messages;
  options.boards = 4;
  options.users = 6;
  options.deleted_pct = 12;
  options.expired_pct = 15;
  options.cross_linked_pct = 5;
  options.out_of_order_pct = 10;
  options.bad_header_pct = 6;
  return fx::RandomBoard(seed, options);
}

// The preview's dropped list, as (record, number, board, reason), for a
// pack with `switches` (the preview takes those that decide).
std::vector<std::string> PreviewDropped(const fx::Layout& board, const std::vector<std::string>& switches) {
  std::vector<std::string> args = {"preview"};
  for (const std::string& s : switches) {
    if (s != "-LOG") args.push_back(s);
  }
  args.emplace_back("--json");
  const fx::RunResult run = fx::RunProgram(DROVANE_CHECK_BINARY, args, fx::OptionsFor(board));
  EXPECT_TRUE(run.Exited(0)) << run;
  std::vector<std::string> dropped;
  if (!run.Exited(0)) return dropped;
  const fx::Json doc = fx::ParseJson(run.out);
  for (const fx::Json& d : doc["messages"].Items()) {
    dropped.push_back(std::to_string(d["record"].Int()) + " " + std::to_string(d["number"].Int()) + " " +
                      std::to_string(d["board"].Int()) + " " + d["reason"].Str());
  }
  return dropped;
}

const char* ReasonName(std::uint8_t reason) {
  static const char* const kNames[] = {"?",   "deleted",      "bad-board", "no-text", "text-missing", "cross-linked",
                                       "age", "received-age", "count"};
  return reason <= kBackupCount ? kNames[reason] : "?";
}

std::vector<std::string> ManifestDropped(const Manifest& m) {
  std::vector<std::string> dropped;
  for (const BackupDroppedRecord& d : m.dropped) {
    dropped.push_back(std::to_string(d.record.Get()) + " " + std::to_string(d.number.Get()) + " " +
                      std::to_string(d.board.Get()) + " " + ReasonName(d.reason));
  }
  return dropped;
}

struct KeepCase {
  const char* name;
  std::vector<std::string> switches;  // besides -P -BAK
  bool user_files_linked;             // the pack replaces them (renumbering)
};

class KeptBase : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeptBase, IsTheBaseBeforeThePackLinkedWhereReplacedAndListsWhatWasDropped) {
  if (!kLinksOfHeldFiles) GTEST_SKIP() << "held files are not linked on Windows";
  const KeepCase& c = GetParam();
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260101), dir.path());
  const fx::DirectorySnapshot before = BaseFiles(board.msg_dir);
  std::map<std::string, std::uint64_t> inodes;
  for (const auto& [name, entry] : before) inodes[name] = InodeOf(board.MsgFile(name));
  const std::vector<std::string> previewed = PreviewDropped(board, c.switches);
  ASSERT_FALSE(previewed.empty());

  std::vector<std::string> args = {"-P", "-BAK"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  const fx::RunResult run = fx::RunDrovane(board, args);
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find(kKeptLine), std::string::npos) << run;

  const fs::path kept = board.msg_dir / "DROVANE.BAK";
  EXPECT_TRUE(fx::SameSnapshot(BaseFiles(kept), before));
  for (const char* leftover : {"DROVANE.BKN", "DROVANE.BKO", "DROVANE.JNL"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(board.msg_dir / leftover))) << leftover;
  }
  const Manifest m = ReadManifest(kept);
  EXPECT_EQ(ManifestDropped(m), previewed);
  for (int i = 0; i < kBackupBaseFiles; ++i) {
    SCOPED_TRACE(kBackupFileNames[i]);
    const BackupFileRecord& was = m.files[static_cast<std::size_t>(i)];
    const BackupFileRecord& now = m.files[static_cast<std::size_t>(kBackupBaseFiles) + static_cast<std::size_t>(i)];
    const std::string name = kBackupFileNames[i];
    EXPECT_EQ(std::string(was.name), name);
    EXPECT_EQ(was.role, kBackupKept);
    EXPECT_EQ(now.role, kBackupNew);
    EXPECT_EQ(was.size.Get(), static_cast<std::int64_t>(before.at(name).bytes.size()));
    EXPECT_EQ(was.digest.Get(), DigestOfFile(kept / name));
    EXPECT_EQ(now.size.Get(), static_cast<std::int64_t>(fs::file_size(board.MsgFile(name))));
    EXPECT_EQ(now.digest.Get(), DigestOfFile(board.MsgFile(name)));
    const bool user_file = i >= 5;
    const bool linked = !user_file || c.user_files_linked;
    EXPECT_EQ(was.how, linked ? kBackupLinked : kBackupCopied);
    EXPECT_EQ(now.how, linked ? kBackupWritten : kBackupLeft);
    // A link is the replaced file itself; a copy is a file of its own.
    EXPECT_EQ(InodeOf(kept / name) == inodes[name], linked);
  }
  // The board goes on with its live files: nothing of that reaches the
  // kept ones.
  for (const char* name : {"USERS.BBS", "LASTREAD.BBS"}) {
    std::ofstream(board.MsgFile(name), std::ios::binary | std::ios::app) << std::string(40, 'x');
  }
  EXPECT_TRUE(fx::SameSnapshot(BaseFiles(kept), before));
}

const KeepCase kKeepCases[] = {
    {"RenumberPurge", {"-R", "-DEL"}, true},
    {"PurgeKeepingNumbers", {"-DEL"}, false},
    {"RenumberCleanLog", {"-R", "-C", "-LOG"}, true},
};

INSTANTIATE_TEST_SUITE_P(Switches, KeptBase, ::testing::ValuesIn(kKeepCases),
                         [](const ::testing::TestParamInfo<KeepCase>& info) { return info.param.name; });

// Over seeded random boards the manifest lists exactly the headers the
// preview names, in header order, with the same reasons.
TEST(KeptBaseProperty, TheManifestListsExactlyWhatThePreviewNames) {
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"-DEL"}, std::vector<std::string>{"-R", "-DEL"}, std::vector<std::string>{}}) {
    for (std::uint64_t seed = 700; seed < 708; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + ::testing::PrintToString(switches));
      fx::TempDir dir;
      const fx::Layout board = fx::Build(Board(seed, 1 + static_cast<int>((seed * 37) % 150)), dir.path());
      const fx::DirectorySnapshot before = BaseFiles(board.msg_dir);
      const std::vector<std::string> previewed = PreviewDropped(board, switches);
      std::vector<std::string> args = {"-P", "-BAK"};
      args.insert(args.end(), switches.begin(), switches.end());
      const fx::RunResult run = fx::RunDrovane(board, args);
      ASSERT_TRUE(run.Exited(0)) << run;
      if (previewed.empty()) {
        EXPECT_FALSE(fs::exists(board.msg_dir / "DROVANE.BAK")) << "nothing packed, nothing kept";
        continue;
      }
      EXPECT_EQ(ManifestDropped(ReadManifest(board.msg_dir / "DROVANE.BAK")), previewed);
      EXPECT_TRUE(fx::SameSnapshot(BaseFiles(board.msg_dir / "DROVANE.BAK"), before));
    }
  }
}

// Marks header `record` of the live base deleted, as the board does.
void MarkDeleted(const fx::Layout& board, std::size_t record) {
  std::fstream hdr(board.MsgFile("MSGHDR.BBS"), std::ios::binary | std::ios::in | std::ios::out);
  HdrRecord h{};
  hdr.seekg(static_cast<std::streamoff>(record * sizeof h));
  hdr.read(reinterpret_cast<char*>(&h), sizeof h);
  h.MsgAttr = static_cast<std::uint8_t>(h.MsgAttr | kAttrDeleted);
  hdr.seekp(static_cast<std::streamoff>(record * sizeof h));
  hdr.write(reinterpret_cast<const char*>(&h), sizeof h);
}

// One generation: the next -BAK pack keeps the base it replaces, and the
// one kept before goes.
TEST(KeptBaseGenerations, TheNextPackKeepsItsOwnAndDropsTheOneBefore) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260202), dir.path());
  ASSERT_TRUE(fx::RunDrovane(board, {"-P", "-R", "-DEL", "-BAK"}).Exited(0));
  MarkDeleted(board, 0);
  const fx::DirectorySnapshot second = BaseFiles(board.msg_dir);
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-R", "-BAK"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(fx::SameSnapshot(BaseFiles(board.msg_dir / "DROVANE.BAK"), second));
  EXPECT_EQ(ManifestDropped(ReadManifest(board.msg_dir / "DROVANE.BAK")).size(), 1u);
  const fx::DirectorySnapshot all = fx::SnapshotOf(board.msg_dir, {.upper_case_names = true});
  for (const auto& [name, entry] : all) {
    if (entry.kind == fx::SnapshotEntry::Kind::kDirectory) {
      EXPECT_EQ(name, "DROVANE.BAK");
    }
  }
}

// Planted under the names the pack uses for the kept base: a link to a
// directory elsewhere and a stale half-built one. Neither is followed; the
// target outside stays as it was.
TEST(KeptBaseGenerations, NamesInTheDirectoryAreNotTrusted) {
  if (!kLinksOfHeldFiles) GTEST_SKIP() << "planted links are POSIX tests";
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260303), dir.path());
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "MSGHDR.BBS") << "not a base";
  const fx::DirectorySnapshot outside_before = fx::SnapshotOf(outside);
  fs::create_directory_symlink(outside, board.msg_dir / "DROVANE.BAK");
  fs::create_directories(board.msg_dir / "DROVANE.BKN");
  fs::create_symlink(outside / "MSGHDR.BBS", board.msg_dir / "DROVANE.BKN" / "MSGHDR.BBS");
  const fx::DirectorySnapshot before = BaseFiles(board.msg_dir);
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-DEL", "-BAK"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(outside), outside_before));
  EXPECT_EQ(fx::EntryOf(board.msg_dir / "DROVANE.BAK").kind, fx::SnapshotEntry::Kind::kDirectory);
  EXPECT_TRUE(fx::SameSnapshot(BaseFiles(board.msg_dir / "DROVANE.BAK"), before));
  EXPECT_FALSE(fs::exists(fs::symlink_status(board.msg_dir / "DROVANE.BKN")));
}

// A write-in-place pack keeps nothing, and says so; a kept base of an
// earlier pack stays as it is.
TEST(KeptBaseModes, AWriteInPlacePackKeepsNoneAndSaysSo) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260404), dir.path());
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-W", "-DEL", "-BAK", "-LOG"});
  ASSERT_TRUE(run.Exited(0)) << run;
  const std::string line = "\xFE Write in place: the old base is not kept";
  EXPECT_NE(run.out.find(line), std::string::npos) << run;
  EXPECT_NE(fx::ReadText(board.WorkFile("drovane.log")).find(line), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(board.msg_dir / "DROVANE.BAK")));
}

// A dry run says what a pack would keep and creates nothing.
TEST(KeptBaseModes, ADryRunSaysWhatWouldBeKeptAndCreatesNothing) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260505), dir.path());
  const fx::DirectorySnapshot before = fx::SnapshotOf(board.msg_dir, {.subdirectories = true, .times = true});
  std::int64_t bytes = 0;
  for (const auto& [name, entry] : BaseFiles(board.msg_dir)) bytes += static_cast<std::int64_t>(entry.bytes.size());
  const std::size_t dropped = PreviewDropped(board, {"-DEL"}).size();
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-DEL", "-BAK", "-DRY"});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find(": 7 files, " + std::to_string(bytes) + " bytes, and list " + std::to_string(dropped) +
                         " dropped headers"),
            std::string::npos)
      << run;
  EXPECT_NE(run.out.find("-BAK would keep the old base in "), std::string::npos) << run;
  EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(board.msg_dir, {.subdirectories = true, .times = true}), before));
}

// Where links work a -BAK pack writes no byte more than a plain one but its
// manifest: the same writes, cuts and flushes of the same files, and no
// kept file created (they are links).
TEST(KeptBaseCost, WhereLinksWorkNoByteIsWrittenButTheManifest) {
  if (!kLinksOfHeldFiles) GTEST_SKIP() << "held files are not linked on Windows";
  fx::TempDir dir;
  const fx::Layout plain = fx::Build(Board(20260606), dir.path() / "plain");
  const fx::Layout kept = fx::Build(Board(20260606), dir.path() / "kept");
  const auto writes = [](const fx::Layout& board, const std::vector<std::string>& args) {
    const fs::path trace = board.root / "operations.trace";
    const fx::RunResult run = fx::RunFaultyDrovane(board, args, {{"DROVANE_FAULT_TRACE", trace.string()}});
    EXPECT_TRUE(run.Exited(0)) << run;
    std::multiset<std::string> ops;
    std::ifstream in(trace);
    for (std::string index, kind, path; in >> index >> kind >> path;) {
      if (kind != "write" && kind != "truncate" && kind != "create" && kind != "writeback") continue;
      ops.insert(kind + " " + fs::path(path).filename().string());
    }
    return ops;
  };
  const std::multiset<std::string> plain_writes = writes(plain, {"-P", "-R", "-DEL"});
  std::multiset<std::string> kept_writes = writes(kept, {"-P", "-R", "-DEL", "-BAK"});
  // The directory of the new kept base, made twice (the space test's probe
  // of links, then the build), and the manifest.
  for (const char* extra : {"create DROVANE.BKN", "create DROVANE.BKN", "create BACKUP.DAT", "write BACKUP.DAT"}) {
    const auto at = kept_writes.find(extra);
    ASSERT_NE(at, kept_writes.end()) << extra;
    kept_writes.erase(at);
  }
  EXPECT_EQ(kept_writes, plain_writes);
}

// export --dropped: the messages the manifest lists, from the kept base,
// each with its reason (X-Drovane-Reason in the mbox, "reason" in JSON).
TEST(KeptBaseExport, ExportsTheDroppedMessagesWithTheirReasons) {
  fx::TempDir dir;
  const fx::Layout board = fx::Build(Board(20260707), dir.path());
  const std::vector<HdrRecord> headers = board.headers;
  ASSERT_TRUE(fx::RunDrovane(board, {"-P", "-R", "-DEL", "-BAK"}).Exited(0));
  const Manifest m = ReadManifest(board.msg_dir / "DROVANE.BAK");
  ASSERT_FALSE(m.dropped.empty());

  const fx::RunResult jsonl =
      fx::RunProgram(DROVANE_CHECK_BINARY, {"export", "--jsonl", "--dropped"}, fx::OptionsFor(board));
  ASSERT_TRUE(jsonl.Exited(0)) << jsonl;
  std::istringstream lines(jsonl.out);
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line); ++n) {
    ASSERT_LT(n, m.dropped.size());
    const fx::Json doc = fx::ParseJson(line);
    const BackupDroppedRecord& d = m.dropped[n];
    EXPECT_EQ(doc["record"].Int(), d.record.Get());
    EXPECT_EQ(doc["MsgNum"].Int(), d.number.Get());
    EXPECT_EQ(doc["MsgNum"].Int(), headers[static_cast<std::size_t>(d.record.Get())].MsgNum.Get());
    EXPECT_EQ(doc["reason"].Str(), ReasonName(d.reason));
  }
  EXPECT_EQ(n, m.dropped.size());

  const fx::RunResult mbox = fx::RunProgram(DROVANE_CHECK_BINARY, {"export", "--dropped"}, fx::OptionsFor(board));
  ASSERT_TRUE(mbox.Exited(0)) << mbox;
  std::vector<std::string> reasons;
  std::istringstream entries(mbox.out);
  for (std::string line; std::getline(entries, line);) {
    if (line.rfind("X-Drovane-Reason: ", 0) == 0) reasons.push_back(line.substr(18));
  }
  std::vector<std::string> want;
  for (const BackupDroppedRecord& d : m.dropped) want.emplace_back(ReasonName(d.reason));
  EXPECT_EQ(reasons, want);

  // No kept base: nothing to export, said as a missing path.
  fs::remove_all(board.msg_dir / "DROVANE.BAK");
  const fx::RunResult none = fx::RunProgram(DROVANE_CHECK_BINARY, {"export", "--dropped"}, fx::OptionsFor(board));
  EXPECT_TRUE(none.Exited(3)) << none;
  EXPECT_NE(none.err.find("BACKUP.DAT"), std::string::npos) << none;
}

// The journal's swap of the kept base: written and read back, and refused
// where it is not one whole step after the renames.
TEST(KeptBaseJournal, TheSwapIsReadBackAndAMisplacedOneIsDamage) {
  RenamePair pair{"MSGHDR.TMP", "MSGHDR.BBS", true, true, 10, 20, 30, 40, 50};
  const BackupSwap swap{1664, 1234567890123ULL};
  const std::string text = JournalText({pair}, swap);
  EXPECT_EQ(text.substr(0, text.find('\r')), "DROVANE REPLACEMENT JOURNAL 4");
  const Journal journal = ParseJournal(text);
  ASSERT_EQ(journal.state, Journal::State::kComplete);
  ASSERT_TRUE(journal.backup.has_value());
  EXPECT_EQ(*journal.backup, swap);
  EXPECT_EQ(journal.renames.size(), 1u);
  // Without a swap, the version the program before reads.
  EXPECT_EQ(JournalText({pair}).substr(0, 29), "DROVANE REPLACEMENT JOURNAL 3");
  EXPECT_FALSE(ParseJournal(JournalText({pair})).backup.has_value());
  const std::string line = "BACKUP 1664 1234567890123\r\n";
  const std::string rename = text.substr(text.find("\r\n") + 2, text.find(line) - text.find("\r\n") - 2);
  const std::string heading = "DROVANE REPLACEMENT JOURNAL 4\r\n";
  for (const std::string& damaged : {heading + line + rename + "END\r\n", heading + rename + line + line + "END\r\n",
                                     heading + rename + "BACKUP 0 1\r\nEND\r\n", heading + rename + "END\r\n",
                                     "DROVANE REPLACEMENT JOURNAL 3\r\n" + rename + line + "END\r\n"}) {
    EXPECT_EQ(ParseJournal(damaged).state, Journal::State::kDamaged) << damaged;
  }
}

}  // namespace
}  // namespace drovane
