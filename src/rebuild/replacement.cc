#include "rebuild/replacement.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/backup_records.h"
#include "base/content_digest.h"
#include "base/in_place_records.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/record_file.h"
#include "rebuild/backup.h"
#include "rebuild/journal.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kReplacement;

// Every rename a replacement may do, in the order it does them.
const std::vector<RenamePair>& KnownRenames() {
  static const std::vector<RenamePair> kKnown = {
      {names::kMsgInfoTmp, names::kMsgInfo},   {names::kMsgIdxTmp, names::kMsgIdx},
      {names::kMsgToIdxTmp, names::kMsgToIdx}, {names::kMsgTxtTmp, names::kMsgTxt},
      {names::kMsgHdrTmp, names::kMsgHdr},     {names::kLastReadTmp, names::kLastRead},
      {names::kUsersTmp, names::kUsers},
  };
  return kKnown;
}

bool IsKnownRename(const RenamePair& pair) {
  for (const RenamePair& known : KnownRenames()) {
    if (known.from == pair.from && known.to == pair.to) return true;
  }
  return false;
}

// The files the board appends to while it runs: new users sign up.
std::int64_t AppendRecordSize(const std::string& name) {
  if (name == names::kUsers) return static_cast<std::int64_t>(kUserSize);
  if (name == names::kLastRead) return static_cast<std::int64_t>(kLastReadSize);
  return 0;
}

std::vector<RenamePair> RenamesOfThisPack(const UserFileCopies& user_copies) {
  std::vector<RenamePair> renames(KnownRenames().begin(), KnownRenames().begin() + 5);
  if (user_copies.lastread) renames.push_back({names::kLastReadTmp, names::kLastRead});
  if (user_copies.users) renames.push_back({names::kUsersTmp, names::kUsers});
  return renames;
}

platform::FileIdentity Identify(const RunContext& run, const std::string& name, Location where) {
  platform::FileIdentity identity;
  const std::string path = run.MsgFile(name.c_str());
  Check(run.Os().IdentifyFile(path, &identity), where, path);
  return identity;
}

// Makes the contents of the new files durable before any name points at
// them, their flushes side by side.
void SyncCopies(const RunContext& run, const std::vector<RenamePair>& renames) {
  std::vector<CheckedFile> files(renames.size());
  std::vector<CheckedFile*> each;
  for (std::size_t i = 0; i < renames.size(); ++i) {
    files[i].OpenExisting(run.Os(), run.MsgFile(renames[i].from.c_str()), 1, HERE);
    each.push_back(&files[i]);
  }
  CheckedFile::SyncAll(each, HERE);
  for (CheckedFile& file : files) file.Close(HERE);
}

// How a journal digests a file: today's journals with ContentDigest; one
// of the version before, which digested the user files alone, with 64-bit
// FNV-1a.
enum class DigestKind : std::uint8_t { kContent, kFnv1a };

// A digest of the first `bytes` bytes of a file of msg_path, read in large
// blocks: 128 KiB, as large as the copies' own pieces, since this buffer
// comes on top of everything the pack holds at its peak.
std::uint64_t DigestOf(const RunContext& run, const std::string& name, std::int64_t bytes,
                       DigestKind kind = DigestKind::kContent) {
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(name.c_str()), 1, HERE);
  std::vector<unsigned char> chunk(128 * 1024);
  ContentDigest content;
  std::uint64_t fnv = Fnv1a64(nullptr, 0);
  for (std::int64_t done = 0; done < bytes;) {
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), bytes - done);
    const std::int64_t got = file.Read(chunk.data(), want, HERE);
    if (got == 0) break;
    if (kind == DigestKind::kContent) {
      content.Add(chunk.data(), static_cast<std::size_t>(got));
    } else {
      fnv = Fnv1a64(chunk.data(), static_cast<std::size_t>(got), fnv);
    }
    done += got;
  }
  file.Close(HERE);
  return kind == DigestKind::kContent ? content.Value() : fnv;
}

// The digest of a file of `bytes` bytes: the one a phase took of all of
// them as it read or wrote the file, else read anew.
std::uint64_t DigestOf(const RunContext& run, const std::string& name, std::int64_t bytes, const TakenDigest& taken) {
  return taken.bytes == bytes ? taken.digest : DigestOf(run, name, bytes);
}

// What the phases digested of the live file `to` and of its copy.
TakenDigests TakenFor(const std::string& to, const CopyDigests& digests, const UserFileCopies& user_copies) {
  if (to == names::kMsgTxt) return digests.text;
  if (to == names::kMsgHdr) return digests.headers;
  if (to == names::kMsgIdx) return digests.index;
  if (to == names::kMsgToIdx) return digests.to_index;
  if (to == names::kMsgInfo) return digests.info;
  if (to == names::kLastRead) return {user_copies.lastread_live, user_copies.lastread_copy};
  if (to == names::kUsers) return {user_copies.users_live, user_copies.users_copy};
  return {};
}

// Records in `r` what both of its files are now: the live file as the pack
// first saw it (the caller has checked that it still is) and the new copy.
// `to_taken` and `from_taken`: their digests as the pack read or wrote
// them, when it did.
void RecordIdentities(const RunContext& run, RenamePair& r, const TakenDigest& to_taken,
                      const TakenDigest& from_taken) {
  const platform::FileIdentity to = Identify(run, r.to, HERE);
  const platform::FileIdentity from = Identify(run, r.from, HERE);
  r.identified = true;
  r.digested = true;
  r.to_size = to.exists ? to.size : -1;
  r.to_mtime_ns = to.mtime_ns;
  r.to_digest = to.exists ? DigestOf(run, r.to, to.size, to_taken) : 0;
  r.from_size = from.size;
  r.from_digest = DigestOf(run, r.from, from.size, from_taken);
}

// The failure names `name`, the file of the base that stops the journal.
[[noreturn]] void LeaveJournal(const RunContext& run, const std::string& why, int code, Location where,
                               const std::string& name) {
  Status(why);
  Status("The journal " + run.MsgFile(names::kJournal) + " is left in place");
  run.log.Write(std::string(kBullet) + why);
  RaiseFailure(code, where, run.MsgFile(name.c_str()));
}

[[noreturn]] void RefuseChanged(const RunContext& run, const std::string& name) {
  LeaveJournal(run, name + " changed after an interrupted pack: not replaced", err::kAccessDenied, HERE, name);
}

// The copy is the file the interrupted pack wrote, as it wrote it (a user
// file copy may have grown by a carrying-over that was itself interrupted).
bool CopyIsOurs(const RenamePair& r, const platform::FileIdentity& from) {
  if (!from.is_regular) return false;
  return AppendRecordSize(r.to) > 0 ? from.size >= r.from_size : from.size == r.from_size;
}

// Nobody touched the live file since the journal was written.
bool LiveUnchanged(const RenamePair& r, const platform::FileIdentity& to) {
  if (r.to_size < 0) return !to.exists;
  return to.is_regular && to.size == r.to_size && to.mtime_ns == r.to_mtime_ns;
}

// The board only appended whole records to a user file since the journal.
bool LiveOnlyAppended(const RunContext& run, const RenamePair& r, const platform::FileIdentity& to) {
  const std::int64_t record = AppendRecordSize(r.to);
  if (record == 0 || r.to_size < 0 || !to.is_regular) return false;
  if (to.size < r.to_size || (to.size - r.to_size) % record != 0) return false;
  return DigestOf(run, r.to, r.to_size, r.digested ? DigestKind::kContent : DigestKind::kFnv1a) == r.to_digest;
}

// Gives the copy the records appended to the live file since the journal,
// at the same record positions. The copy is first cut back to what the pack
// wrote, so that an interrupted carrying-over is simply done again.
void CarryAppendedRecords(const RunContext& run, const RenamePair& r, const platform::FileIdentity& to) {
  const std::int64_t record = AppendRecordSize(r.to);
  if (record == 0 || to.size <= r.to_size) return;
  CheckedFile live;
  CheckedFile copy;
  live.OpenExisting(run.Os(), run.MsgFile(r.to.c_str()), static_cast<std::size_t>(record), HERE);
  copy.OpenExisting(run.Os(), run.MsgFile(r.from.c_str()), static_cast<std::size_t>(record), HERE);
  copy.Seek(r.from_size / record, HERE);
  copy.Truncate(HERE);
  std::vector<unsigned char> records(static_cast<std::size_t>(record) * kUsersPerBlock);
  for (std::int64_t at = r.to_size / record; at < to.size / record;) {
    live.Seek(at, HERE);
    const std::int64_t got = live.Read(records.data(), kUsersPerBlock, HERE);
    if (got == 0) break;
    copy.Seek(at, HERE);
    copy.Write(records.data(), got, HERE);
    at += got;
  }
  copy.Sync(HERE);
  copy.Close(HERE);
  live.Close(HERE);
  const std::string line = "Carried " + std::to_string((to.size - r.to_size) / record) + " new record(s) of " + r.to +
                           " over to the packed base";
  Status(line);
  run.log.Write(std::string(kBullet) + line);
}

// Whether a file holds what the journal recorded of one of the two files of
// a rename (`size` bytes of digest `digest`; -1 bytes: no file), exactly or
// followed by whole records of `record` bytes (0: none allowed).
enum class Match : std::uint8_t { kNo, kExactly, kAppended };

Match Holds(const RunContext& run, const std::string& name, const platform::FileIdentity& file, std::int64_t size,
            std::uint64_t digest, std::int64_t record) {
  if (size < 0) return file.exists ? Match::kNo : Match::kExactly;
  if (!file.is_regular || file.size < size) return Match::kNo;
  if (file.size > size && (record == 0 || (file.size - size) % record != 0)) return Match::kNo;
  if (DigestOf(run, name, size) != digest) return Match::kNo;
  return file.size == size ? Match::kExactly : Match::kAppended;
}

// Where one rename of a digested journal stands.
enum class Stage : std::uint8_t {
  kToDo,      // the copy waits; the live file is the old one (maybe appended to)
  kDone,      // renamed: the live file is the copy (maybe appended to)
  kRestored,  // renamed, and the old file put back since: restored from a copy
  kEither,    // renamed, and the old and the new file are the same bytes
};

// The stage of `r`, from both of its files; a file in no state the journal
// allows refuses the replacement.
Stage StageOf(const RunContext& run, const RenamePair& r, const platform::FileIdentity& from,
              const platform::FileIdentity& to, bool* old_exactly) {
  // New users may have been appended to a user file, and so to its copy by
  // a carrying-over that was itself interrupted; nothing else may differ.
  const std::int64_t record = AppendRecordSize(r.to);
  if (from.exists) {
    if (Holds(run, r.from, from, r.from_size, r.from_digest, record) == Match::kNo) RefuseChanged(run, r.from);
    const Match live = Holds(run, r.to, to, r.to_size, r.to_digest, record);
    if (live == Match::kNo) RefuseChanged(run, r.to);
    *old_exactly = live == Match::kExactly;
    return Stage::kToDo;
  }
  const Match old_file = Holds(run, r.to, to, r.to_size, r.to_digest, 0);
  const Match new_file = Holds(run, r.to, to, r.from_size, r.from_digest, record);
  *old_exactly = old_file == Match::kExactly;
  if (old_file == Match::kExactly) return new_file == Match::kExactly ? Stage::kEither : Stage::kRestored;
  if (new_file == Match::kNo) RefuseChanged(run, r.to);
  return Stage::kDone;
}

// Sets aside the journal of a pack whose base was restored from a copy
// made before it: the copies it left are of no use, the base is whole.
void DropRestoredPack(const RunContext& run, const Journal& journal) {
  for (const RenamePair& r : journal.renames) {
    const std::string from = run.MsgFile(r.from.c_str());
    if (run.Os().FileExists(from)) DeleteFileChecked(run.Os(), from, HERE);
  }
  Check(run.Os().SyncDirectory(run.settings.msg_path), HERE);
  if (journal.backup) UndoKeptBaseSwap(run, *journal.backup);
  DeleteJournal(run);
  Status("The base was restored: the interrupted pack is dropped");
  run.log.Write(std::string(kBullet) + "The base was restored: the interrupted pack is dropped");
}

void SayKeptBase(const RunContext& run) {
  const std::string line = std::string("The old base is kept in ") + names::kBackupDir;
  Status(line);
  run.log.Write(std::string(kBullet) + line);
}

}  // namespace

UncommittedCopies::~UncommittedCopies() {
  if (!committed_) RemoveAll(run_);
}

void UncommittedCopies::RemoveAll(const RunContext& run) {
  std::vector<std::string> names = {names::kJournal};
  for (const RenamePair& r : KnownRenames()) names.push_back(r.from);
  for (const std::string& name : names) {
    const std::string path = run.MsgFile(name.c_str());
    if (run.Os().FileExists(path)) run.Os().DeleteFile(path);
  }
  RemoveKeptBaseLeftovers(run);
}

void SayBaseChangedNothingReplaced(const RunContext& run) {
  const char* const line = "The message base changed during the pack: nothing replaced";
  Status(line);
  run.log.Write(std::string(kBullet) + line);
}

void ReplaceBaseFiles(const PackRun& pack, const CopyDigests& digests, const UserFileCopies& user_copies,
                      BaseHold& hold, UncommittedCopies& copies, const ScanResult* keep) {
  const RunContext& run = pack.run;
  // A log that could not be written fails the pack here, before the base
  // is replaced.
  run.log.Flush(HERE);
  std::vector<RenamePair> renames = RenamesOfThisPack(user_copies);
  // The flushes take a while: a stop that comes meanwhile is taken before
  // the journal.
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  SyncCopies(run, renames);
  // Each copy is held locked like the file it replaces, so that once it
  // takes the live name the board still finds the name locked until the
  // job ends, and never writes to a file that a later rename would drop.
  for (const RenamePair& r : renames) hold.Take(r.from.c_str(), HERE);
  // The board software appends without our locks only if it takes none;
  // whatever it wrote since the scan would be lost under the new files.
  if (const std::string changed = hold.FirstChanged(); !changed.empty()) {
    SayBaseChangedNothingReplaced(run);
    RaiseFailure(err::kAccessDenied, HERE, run.MsgFile(changed.c_str()));
  }
  for (RenamePair& r : renames) {
    const TakenDigests taken = TakenFor(r.to, digests, user_copies);
    RecordIdentities(run, r, taken.live, taken.copy);
  }
  // The links are taken while every live file is still the one replaced.
  std::optional<BackupSwap> swap;
  if (keep != nullptr) swap = BuildKeptBase(pack, {renames, keep->dropped, keep->date, keep->renumber});
  // The last moment at which a stop leaves the old base.
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  // From here on the new base is committed: an interrupted run is finished
  // by the next one.
  WriteJournal(run, renames, swap);
  copies.Commit();
  Out(std::string(kBullet) + "Erasing Original Files");
  OutLine();
  Status("Renaming New Files");
  for (const RenamePair& r : renames)
    RenameFileChecked(run.Os(), run.MsgFile(r.from.c_str()), run.MsgFile(r.to.c_str()), HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
  if (swap) SwapInKeptBase(run, *swap);
  DeleteJournal(run);
  if (swap) {
    RemoveReplacedKeptBase(run);
    SayKeptBase(run);
  }
}

void FinishInterruptedReplacement(const RunContext& run) {
  const Journal journal = ReadJournal(run);
  switch (journal.state) {
    case Journal::State::kNone:
      return;
    case Journal::State::kUnfinished:
      // The run that wrote it stopped before its first rename: the base is
      // the old one, whole.
      DeleteJournal(run);
      Status("Discarded an unfinished replacement journal");
      run.log.Write(std::string(kBullet) + "Discarded an unfinished replacement journal");
      return;
    case Journal::State::kDamaged:
      LeaveJournal(run, "Cannot read the replacement journal", err::kReadError, HERE, names::kJournal);
    case Journal::State::kUnknownVersion:
      LeaveJournal(run,
                   "Cannot read the replacement journal: it is of version " + journal.version +
                       ", not one this version of Drovane knows",
                   err::kReadError, HERE, names::kJournal);
    case Journal::State::kComplete:
      break;
  }
  for (const RenamePair& r : journal.renames) {
    if (!IsKnownRename(r))
      LeaveJournal(run, "Cannot read the replacement journal", err::kReadError, HERE, names::kJournal);
  }
  // The live files are held while they are checked and replaced, so that
  // the board cannot write to them in between.
  BaseHold hold(run);
  for (const RenamePair& r : journal.renames) hold.Take(r.to.c_str(), HERE);
  // Everything is checked before anything is written, so a journal that
  // cannot be completed leaves every file as it is.
  std::vector<platform::FileIdentity> live;
  std::string restored;  // the first file put back since its rename
  std::string done;      // the first file found renamed
  std::string not_old;   // the first file that is not as it was before the pack
  for (const RenamePair& r : journal.renames) {
    const platform::FileIdentity from = Identify(run, r.from, HERE);
    const platform::FileIdentity to = Identify(run, r.to, HERE);
    live.push_back(to);
    if (!from.exists && !to.exists) {
      LeaveJournal(run, "Cannot finish an interrupted replacement: " + r.from + " and " + r.to + " are both missing",
                   err::kFileNotFound, HERE, r.to);
    }
    if (r.digested) {
      bool old_exactly = false;
      const Stage stage = StageOf(run, r, from, to, &old_exactly);
      if (stage == Stage::kRestored && restored.empty()) restored = r.to;
      if (stage == Stage::kDone && done.empty()) done = r.to;
      if (!old_exactly && not_old.empty()) not_old = r.to;
      continue;
    }
    // A journal of an earlier version is checked as that version did:
    // renamed pairs not at all, and the first version records nothing.
    if (!from.exists || !r.identified) continue;
    if (!CopyIsOurs(r, from)) RefuseChanged(run, r.from);
    if (!LiveUnchanged(r, to) && !LiveOnlyAppended(run, r, to)) RefuseChanged(run, r.to);
  }
  // A file renamed and then found as it was before the pack means the base
  // was put back from a copy: the journal is not this base's. Only a base
  // put back whole is left as it is; a part put back is for the sysop.
  if (!restored.empty()) {
    if (!done.empty()) RefuseChanged(run, restored);
    if (!not_old.empty()) RefuseChanged(run, not_old);
    DropRestoredPack(run, journal);
    hold.Release();
    return;
  }
  if (journal.backup && StageOfSwap(run, *journal.backup) == SwapStage::kLost) {
    LeaveJournal(
        run,
        std::string("Cannot finish an interrupted replacement: the kept base ") + names::kBackupNewDir + " is missing",
        err::kFileNotFound, HERE, names::kBackupNewDir);
  }
  for (std::size_t i = 0; i < journal.renames.size(); ++i) {
    const RenamePair& r = journal.renames[i];
    const std::string from = run.MsgFile(r.from.c_str());
    if (!run.Os().FileExists(from)) continue;
    if (r.identified) CarryAppendedRecords(run, r, live[i]);
    RenameFileChecked(run.Os(), from, run.MsgFile(r.to.c_str()), HERE);
  }
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
  if (journal.backup) SwapInKeptBase(run, *journal.backup);
  DeleteJournal(run);
  if (journal.backup) RemoveReplacedKeptBase(run);
  hold.Release();
  Status("Finished an interrupted replacement");
  run.log.Write(std::string(kBullet) + "Finished an interrupted replacement");
}

}  // namespace drovane
