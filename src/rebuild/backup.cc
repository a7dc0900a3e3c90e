#include "rebuild/backup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/backup_records.h"
#include "base/content_digest.h"
#include "base/records.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/record_file.h"
#include "run/checked_file.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kBackup;

static_assert(static_cast<int>(DropReason::kDeleted) == kBackupDeleted &&
                  static_cast<int>(DropReason::kBadBoard) == kBackupBadBoard &&
                  static_cast<int>(DropReason::kNoText) == kBackupNoText &&
                  static_cast<int>(DropReason::kTextMissing) == kBackupTextMissing &&
                  static_cast<int>(DropReason::kCrossLinked) == kBackupCrossLinked &&
                  static_cast<int>(DropReason::kAge) == kBackupAge &&
                  static_cast<int>(DropReason::kReceivedAge) == kBackupReceivedAge &&
                  static_cast<int>(DropReason::kCount) == kBackupCount,
              "the manifest numbers the reasons as the scan does");

// `name` inside the directory `dir` of msg_path.
std::string InDir(const RunContext& run, const char* dir, const char* name) {
  return run.MsgFile(dir) + platform::SeparatorFor(run.settings.msg_path) + name;
}

struct Identity {
  std::int64_t size = -1;
  std::uint64_t digest = 0;
};

// Copies `from` to `to`, created afresh with the owner and mode of `from`,
// and flushes the copy. A copy takes a while: a stop may come meanwhile,
// and the pack then ends with nothing replaced.
Identity CopyFlushed(platform::OperatingSystem& system, const std::string& from, const std::string& to,
                     platform::Sharing sharing) {
  CheckedFile in;
  CheckedFile out;
  in.OpenExisting(system, from, 1, HERE, sharing);
  out.Create(system, to, 1, HERE, from);
  out.WriteBehind();
  std::vector<unsigned char> chunk(1024 * 1024);
  ContentDigest digest;
  Identity copied{0, 0};
  for (;;) {
    const std::int64_t got = in.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()), HERE);
    if (got == 0) break;
    out.Write(chunk.data(), got, HERE);
    digest.Add(chunk.data(), static_cast<std::size_t>(got));
    copied.size += got;
    StopIfAsked(system, kStoppedNothingReplaced);
  }
  out.Sync(HERE);
  out.Close(HERE);
  in.Close(HERE);
  copied.digest = digest.Value();
  return copied;
}

void Describe(BackupFileRecord& record, const char* name, BackupRole role, BackupHow how, const Identity& identity) {
  record = BackupFileRecord{};
  std::strncpy(record.name, name, sizeof record.name - 1);
  record.role = role;
  record.how = how;
  record.size.Set(identity.size);
  record.digest.Set(identity.digest);
}

std::string ManifestBytes(const PackRun& pack, const KeptBase& kept, const std::vector<BackupFileRecord>& files) {
  std::string body(reinterpret_cast<const char*>(files.data()), files.size() * sizeof(BackupFileRecord));
  for (const DroppedHeader& d : kept.dropped) {
    BackupDroppedRecord record{};
    record.record.Set(static_cast<std::int32_t>(d.record));
    record.number.Set(d.number);
    record.board.Set(d.board);
    record.reason = static_cast<std::uint8_t>(d.reason);
    body.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  BackupHeaderRecord header{};
  std::memcpy(header.magic, kBackupMagic, sizeof header.magic);
  header.year.Set(static_cast<std::int16_t>(kept.date.year));
  header.month = static_cast<std::uint8_t>(kept.date.month);
  header.day = static_cast<std::uint8_t>(kept.date.day);
  header.hour = static_cast<std::uint8_t>(kept.date.hour);
  header.minute = static_cast<std::uint8_t>(kept.date.minute);
  header.second = static_cast<std::uint8_t>(kept.date.second);
  header.hundredths = static_cast<std::uint8_t>(kept.date.hundredths);
  const RunSettings& s = pack.run.settings;
  header.switches = static_cast<std::uint8_t>((s.renumber ? kBackupRenumber : 0) | (s.purge ? kBackupPurge : 0) |
                                              (s.clean ? kBackupClean : 0) | (s.log ? kBackupLog : 0) |
                                              (kept.renumbered ? kBackupRenumbered : 0));
  header.files.Set(kBackupFiles);
  header.dropped.Set(static_cast<std::int32_t>(kept.dropped.size()));
  header.body_bytes.Set(static_cast<std::int64_t>(body.size()));
  header.body_digest.Set(ContentDigest::Of(body.data(), body.size()));
  header.digest.Set(ContentDigest::Of(&header, offsetof(BackupHeaderRecord, digest)));
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// True when `dir` is a directory whose manifest is the one of `swap`.
bool HoldsManifest(const RunContext& run, const char* dir, const BackupSwap& swap) {
  if (!run.Os().DirectoryExists(run.MsgFile(dir))) return false;
  const std::string path = InDir(run, dir, names::kBackupManifest);
  platform::FileIdentity identity;
  Check(run.Os().IdentifyFile(path, &identity), HERE, path);
  if (!identity.is_regular || identity.size != swap.manifest_bytes) return false;
  CheckedFile file;
  file.OpenExisting(run.Os(), path, 1, HERE, platform::Sharing::kReadOnly);
  std::string bytes(static_cast<std::size_t>(swap.manifest_bytes), '\0');
  const std::int64_t got = file.Read(bytes.data(), swap.manifest_bytes, HERE);
  file.Close(HERE);
  return got == swap.manifest_bytes && ContentDigest::Of(bytes.data(), bytes.size()) == swap.manifest_digest;
}

bool NameTaken(const RunContext& run, const std::string& path) {
  platform::FileIdentity identity;
  Check(run.Os().IdentifyFile(path, &identity), HERE, path);
  return identity.exists;
}

void SyncBaseDirectory(const RunContext& run) {
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

}  // namespace

bool BaseFilesLink(const RunContext& run) {
  const std::string dir = run.MsgFile(names::kBackupNewDir);
  CheckDirectory(run.Os().RemoveTree(dir), HERE, dir);
  CheckDirectory(run.Os().MakeDirectory(dir, run.settings.msg_path), HERE, dir);
  bool linked = false;
  const std::string probe = InDir(run, names::kBackupNewDir, names::kMsgHdr);
  const int error = run.Os().LinkFile(run.MsgFile(names::kMsgHdr), probe, &linked);
  CheckDirectory(run.Os().RemoveTree(dir), HERE, dir);
  Check(error, HERE, probe);
  return linked;
}

BackupSwap BuildKeptBase(const PackRun& pack, const KeptBase& kept) {
  const RunContext& run = pack.run;
  const std::string dir = run.MsgFile(names::kBackupNewDir);
  CheckDirectory(run.Os().RemoveTree(dir), HERE, dir);
  CheckDirectory(run.Os().MakeDirectory(dir, run.settings.msg_path), HERE, dir);
  std::vector<BackupFileRecord> files(kBackupFiles);
  for (int i = 0; i < kBackupBaseFiles; ++i) {
    const char* name = kBackupFileNames[i];
    const std::string live = run.MsgFile(name);
    const std::string copy = InDir(run, names::kBackupNewDir, name);
    BackupFileRecord& was = files[static_cast<std::size_t>(i)];
    BackupFileRecord& now = files[static_cast<std::size_t>(kBackupBaseFiles) + static_cast<std::size_t>(i)];
    const auto renamed =
        std::find_if(kept.renames.begin(), kept.renames.end(), [name](const RenamePair& r) { return r.to == name; });
    if (renamed != kept.renames.end()) {
      // A file the pack replaces: once renamed over, nobody writes to it.
      Describe(now, name, kBackupNew, kBackupWritten, {renamed->from_size, renamed->from_digest});
      if (renamed->to_size < 0) {
        Describe(was, name, kBackupKept, kBackupMissing, {});
        continue;
      }
      bool linked = false;
      Check(run.Os().LinkFile(live, copy, &linked), HERE, copy);
      if (linked) {
        Describe(was, name, kBackupKept, kBackupLinked, {renamed->to_size, renamed->to_digest});
      } else {
        Describe(was, name, kBackupKept, kBackupCopied, CopyFlushed(run.Os(), live, copy, pack.decisions.sharing));
      }
      continue;
    }
    // A file the pack leaves in place: the board goes on writing to it, so
    // only a copy keeps it as it was. Read without a lock, as the pack does
    // not hold it.
    platform::FileIdentity identity;
    Check(run.Os().IdentifyFile(live, &identity), HERE, live);
    if (!identity.is_regular) {
      Describe(was, name, kBackupKept, kBackupMissing, {});
      Describe(now, name, kBackupNew, kBackupMissing, {});
      continue;
    }
    const Identity copied = CopyFlushed(run.Os(), live, copy, platform::Sharing::kReadOnly);
    Describe(was, name, kBackupKept, kBackupCopied, copied);
    Describe(now, name, kBackupNew, kBackupLeft, copied);
  }
  const std::string manifest = ManifestBytes(pack, kept, files);
  CheckedFile file;
  file.Create(run.Os(), InDir(run, names::kBackupNewDir, names::kBackupManifest), 1, HERE, run.MsgFile(names::kMsgHdr));
  file.Write(manifest.data(), static_cast<std::int64_t>(manifest.size()), HERE);
  file.Sync(HERE);
  file.Close(HERE);
  CheckDirectory(run.Os().SyncDirectory(dir), HERE, dir);
  SyncBaseDirectory(run);
  return {static_cast<std::int64_t>(manifest.size()), ContentDigest::Of(manifest.data(), manifest.size())};
}

SwapStage StageOfSwap(const RunContext& run, const BackupSwap& swap) {
  if (HoldsManifest(run, names::kBackupNewDir, swap)) return SwapStage::kToDo;
  if (HoldsManifest(run, names::kBackupDir, swap)) return SwapStage::kDone;
  return SwapStage::kLost;
}

void SwapInKeptBase(const RunContext& run, const BackupSwap& swap) {
  switch (StageOfSwap(run, swap)) {
    case SwapStage::kDone:
      return;
    case SwapStage::kLost:
      RaiseFailure(err::kFileNotFound, HERE, run.MsgFile(names::kBackupNewDir));
    case SwapStage::kToDo:
      break;
  }
  const std::string kept = run.MsgFile(names::kBackupDir);
  const std::string old = run.MsgFile(names::kBackupOldDir);
  const std::string built = run.MsgFile(names::kBackupNewDir);
  if (NameTaken(run, kept)) {
    if (run.Os().DirectoryExists(kept)) {
      // Nothing of a pack is under the old name yet: what stands there is
      // a leftover.
      CheckDirectory(run.Os().RemoveTree(old), HERE, old);
      CheckDirectory(run.Os().RenameDirectory(kept, old), HERE, kept);
    } else {
      // A file or a link planted under the name is no kept base.
      CheckDirectory(run.Os().RemoveTree(kept), HERE, kept);
    }
  }
  CheckDirectory(run.Os().RenameDirectory(built, kept), HERE, built);
  SyncBaseDirectory(run);
}

void UndoKeptBaseSwap(const RunContext& run, const BackupSwap& swap) {
  const std::string kept = run.MsgFile(names::kBackupDir);
  const std::string old = run.MsgFile(names::kBackupOldDir);
  const std::string built = run.MsgFile(names::kBackupNewDir);
  // The new one goes under its building name first, so that a kept base
  // half removed is never under the name of a whole one.
  if (HoldsManifest(run, names::kBackupDir, swap)) {
    CheckDirectory(run.Os().RemoveTree(built), HERE, built);
    CheckDirectory(run.Os().RenameDirectory(kept, built), HERE, kept);
  }
  CheckDirectory(run.Os().RemoveTree(built), HERE, built);
  if (!NameTaken(run, kept) && run.Os().DirectoryExists(old)) {
    CheckDirectory(run.Os().RenameDirectory(old, kept), HERE, old);
  }
  SyncBaseDirectory(run);
}

void RemoveReplacedKeptBase(const RunContext& run) {
  if (run.Os().RemoveTree(run.MsgFile(names::kBackupOldDir)) == 0) run.Os().SyncDirectory(run.settings.msg_path);
}

void RemoveKeptBaseLeftovers(const RunContext& run) {
  for (const char* dir : {names::kBackupNewDir, names::kBackupOldDir}) {
    const std::string path = run.MsgFile(dir);
    platform::FileIdentity identity;
    if (run.Os().IdentifyFile(path, &identity) == 0 && identity.exists) run.Os().RemoveTree(path);
  }
}

std::string WouldKeepLine(const RunContext& run, std::uint32_t dropped) {
  int files = 0;
  std::int64_t bytes = 0;
  for (const char* name : kBackupFileNames) {
    platform::FileIdentity identity;
    if (run.Os().IdentifyFile(run.MsgFile(name), &identity) != 0 || !identity.is_regular) continue;
    ++files;
    bytes += identity.size;
  }
  return "-BAK would keep the old base in " + run.MsgFile(names::kBackupDir) + ": " + std::to_string(files) +
         " files, " + std::to_string(bytes) + " bytes, and list " + std::to_string(dropped) + " dropped headers";
}

}  // namespace drovane
