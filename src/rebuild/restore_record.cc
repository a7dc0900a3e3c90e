#include "rebuild/restore_record.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/content_digest.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kRestoreRecord;

std::uint64_t DigestOf(const RestoreRecord& record) {
  ContentDigest digest;
  digest.Add(&record, offsetof(RestoreRecord, digest));
  return digest.Value();
}

std::string RecordPath(const RunContext& run) { return run.MsgFile(names::kRestoreRecord); }

// Cuts the file `name` back to `bytes` when it is longer, and flushes it.
void CutBack(const RunContext& run, const char* name, std::int64_t bytes) {
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(name), 1, HERE);
  if (file.Length(HERE) > bytes) {
    file.Seek(bytes, HERE);
    file.Truncate(HERE);
  }
  file.Sync(HERE);
  file.Close(HERE);
}

}  // namespace

RestoreRecord RestoreRecordOf(const RestoreStart& start) {
  RestoreRecord record{};
  std::memcpy(record.magic, kRestoreMagic, sizeof record.magic);
  record.files = kRestoreFiles;
  for (int f = 0; f < kRestoreFiles; ++f) record.sizes[f] = start.sizes[f];
  record.info_bytes = start.info_bytes;
  std::memcpy(record.info, &start.info, kInfoSize);
  record.digest = DigestOf(record);
  return record;
}

bool ParseRestoreRecord(const RestoreRecord& record, RestoreStart* start) {
  if (std::memcmp(record.magic, kRestoreMagic, sizeof record.magic) != 0) return false;
  if (record.digest.Get() != DigestOf(record) || record.files.Get() != kRestoreFiles) return false;
  for (int f = 0; f < kRestoreFiles; ++f) {
    if (record.sizes[f].Get() < 0) return false;
    start->sizes[f] = record.sizes[f];
  }
  if (record.info_bytes.Get() < 0) return false;
  start->info_bytes = record.info_bytes;
  std::memcpy(&start->info, record.info, kInfoSize);
  return true;
}

int InspectRestoreRecord(platform::OperatingSystem& system, const std::string& path, RestoreRecordState* state,
                         RestoreStart* start) {
  *state = RestoreRecordState::kNone;
  if (!system.FileExists(path)) return 0;
  platform::RecordFile file;
  if (const int e = file.OpenForReading(system, path, 1)) return e;
  RestoreRecord record{};
  std::int64_t got = 0;
  const int e = file.Read(&record, sizeof record, &got);
  file.Close();
  if (e != 0) return e;
  RestoreStart parsed;
  const bool whole = got == static_cast<std::int64_t>(sizeof record) && ParseRestoreRecord(record, &parsed);
  *state = whole ? RestoreRecordState::kInterrupted : RestoreRecordState::kNotBegun;
  if (whole && start != nullptr) *start = parsed;
  return 0;
}

void WriteRestoreRecord(const RunContext& run, const RestoreStart& start) {
  const RestoreRecord record = RestoreRecordOf(start);
  CheckedFile file;
  file.Create(run.Os(), RecordPath(run), 1, HERE, run.MsgFile(names::kMsgInfo));
  file.Write(&record, sizeof record, HERE);
  file.Sync(HERE);
  file.Close(HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

void DeleteRestoreRecord(const RunContext& run) {
  DeleteFileChecked(run.Os(), RecordPath(run), HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

void RollBackInterruptedRestore(const RunContext& run) {
  RestoreRecordState state = RestoreRecordState::kNone;
  RestoreStart start;
  Check(InspectRestoreRecord(run.Os(), RecordPath(run), &state, &start), HERE, RecordPath(run));
  if (state == RestoreRecordState::kNone) return;
  if (state == RestoreRecordState::kInterrupted) {
    for (int f = 0; f < kRestoreFiles; ++f) CutBack(run, kRestoreFileNames[f], start.sizes[f]);
    // MSGINFO.BBS is the one file a restore rewrites rather than appends to.
    CheckedFile info;
    info.OpenExisting(run.Os(), run.MsgFile(names::kMsgInfo), 1, HERE);
    const std::int64_t kept = std::min<std::int64_t>(start.info_bytes, kInfoSize);
    info.Seek(0, HERE);
    info.Write(&start.info, kept, HERE);
    if (info.Length(HERE) > start.info_bytes) {
      info.Seek(start.info_bytes, HERE);
      info.Truncate(HERE);
    }
    info.Sync(HERE);
    info.Close(HERE);
    Status(kRestoreRolledBack);
    run.log.Write(std::string(kBullet) + kRestoreRolledBack);
  }
  DeleteRestoreRecord(run);
}

}  // namespace drovane
