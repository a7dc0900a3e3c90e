#include "rebuild/restore_record.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/content_digest.h"
#include "rebuild/index_rebuild.h"
#include "run/base_hold.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kRestoreRecord;
// A restore appends at most this many headers (the format's limit).
constexpr std::int64_t kMostHeaders = 32767;
constexpr std::size_t kDigestSize = sizeof(LeWord64);

std::string RecordPath(const RunContext& run) { return run.MsgFile(names::kRestoreRecord); }

std::vector<std::uint8_t> Version1Bytes(const RestoreStart& start) {
  RestoreRecord record{};
  std::memcpy(record.magic, kRestoreMagic, sizeof record.magic);
  record.files = kRestoreFiles;
  for (int f = 0; f < kRestoreFiles; ++f) record.sizes[f] = start.sizes[f];
  record.info_bytes = start.info_bytes;
  std::memcpy(record.info, &start.info, kInfoSize);
  record.digest = ContentDigest::Of(&record, offsetof(RestoreRecord, digest));
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
  return {p, p + sizeof record};
}

bool ParseVersion1(const std::vector<std::uint8_t>& bytes, RestoreStart* start) {
  RestoreRecord record{};
  if (bytes.size() != sizeof record) return false;
  std::memcpy(&record, bytes.data(), sizeof record);
  if (record.digest.Get() != ContentDigest::Of(&record, offsetof(RestoreRecord, digest))) return false;
  if (record.files.Get() != kRestoreFiles || record.info_bytes.Get() < 0) return false;
  RestoreStart parsed;
  parsed.version = 1;
  for (int f = 0; f < kRestoreFiles; ++f) {
    if (record.sizes[f].Get() < 0) return false;
    parsed.sizes[f] = record.sizes[f];
  }
  parsed.info_bytes = record.info_bytes;
  std::memcpy(&parsed.info, record.info, kInfoSize);
  *start = std::move(parsed);
  return true;
}

std::vector<std::uint8_t> Version2Bytes(const RestoreStart& start) {
  RestoreRecord2Head head{};
  std::memcpy(head.magic, kRestoreMagic2, sizeof head.magic);
  head.files = kRestoreFiles;
  head.headers = static_cast<std::int32_t>(start.headers.size());
  for (int f = 0; f < kRestoreFiles; ++f) {
    head.before[f] = start.sizes[f];
    head.after[f] = start.after[f];
  }
  head.info_bytes_before = start.info_bytes;
  head.info_bytes_after = start.info_bytes_after;
  std::memcpy(head.info_before, &start.info, kInfoSize);
  std::memcpy(head.info_after, &start.info_after, kInfoSize);
  std::vector<std::uint8_t> bytes(sizeof head + start.headers.size() * kHdrSize + kDigestSize);
  std::memcpy(bytes.data(), &head, sizeof head);
  if (!start.headers.empty())
    std::memcpy(bytes.data() + sizeof head, start.headers.data(), start.headers.size() * kHdrSize);
  LeWord64 digest;
  digest = ContentDigest::Of(bytes.data(), bytes.size() - kDigestSize);
  std::memcpy(bytes.data() + bytes.size() - kDigestSize, &digest, kDigestSize);
  return bytes;
}

bool ParseVersion2(const std::vector<std::uint8_t>& bytes, RestoreStart* start) {
  RestoreRecord2Head head{};
  if (bytes.size() < sizeof head + kDigestSize) return false;
  std::memcpy(&head, bytes.data(), sizeof head);
  const std::int64_t count = head.headers.Get();
  if (head.files.Get() != kRestoreFiles || count < 0 || count > kMostHeaders) return false;
  if (bytes.size() != sizeof head + static_cast<std::size_t>(count) * kHdrSize + kDigestSize) return false;
  LeWord64 digest;
  std::memcpy(&digest, bytes.data() + bytes.size() - kDigestSize, kDigestSize);
  if (digest.Get() != ContentDigest::Of(bytes.data(), bytes.size() - kDigestSize)) return false;
  RestoreStart parsed;
  parsed.version = 2;
  for (int f = 0; f < kRestoreFiles; ++f) {
    if (head.before[f].Get() < 0 || head.after[f].Get() < head.before[f].Get()) return false;
    parsed.sizes[f] = head.before[f];
    parsed.after[f] = head.after[f];
  }
  if (head.info_bytes_before.Get() < 0 || head.info_bytes_after.Get() < 0) return false;
  parsed.info_bytes = head.info_bytes_before;
  parsed.info_bytes_after = head.info_bytes_after;
  std::memcpy(&parsed.info, head.info_before, kInfoSize);
  std::memcpy(&parsed.info_after, head.info_after, kInfoSize);
  parsed.headers.resize(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(parsed.headers.data(), bytes.data() + sizeof head, parsed.headers.size() * kHdrSize);
  *start = std::move(parsed);
  return true;
}

// The length of the file `name` in bytes.
std::int64_t BytesOf(const RunContext& run, const char* name) {
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(name), 1, HERE);
  const std::int64_t bytes = file.Length(HERE);
  file.Close(HERE);
  return bytes;
}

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

// The four files cut back to their lengths before the restore, and
// MSGINFO.BBS, the one file a restore rewrites rather than appends to,
// written back as it was.
void CutBackAll(const RunContext& run, const RestoreStart& start) {
  for (int f = 0; f < kRestoreFiles; ++f) CutBack(run, kRestoreFileNames[f], start.sizes[f]);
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
}

bool SameHeader(const HdrRecord& a, const HdrRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The whole headers from the restore's first place on, read from `file`
// (left open for the caller).
std::vector<HdrRecord> AppendedHeaders(const RunContext& run, const RestoreStart& start, CheckedFile& file) {
  const std::int64_t first = FirstRestoredHeader(start);
  file.OpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, HERE);
  const std::int64_t whole = file.Length(HERE);
  std::vector<HdrRecord> headers;
  if (whole <= first) return headers;
  const std::int64_t wanted =
      std::min<std::int64_t>(whole - first, static_cast<std::int64_t>(start.headers.size()) + 1);
  headers.resize(static_cast<std::size_t>(wanted));
  file.Seek(first, HERE);
  headers.resize(static_cast<std::size_t>(file.ReadRecords(headers.data(), wanted, HERE)));
  return headers;
}

RestoreFound FindWhatStands(const RunContext& run, const RestoreStart& start) {
  RestoreFound found;
  for (int f = 0; f < kRestoreFiles; ++f) found.sizes[f] = BytesOf(run, kRestoreFileNames[f]);
  CheckedFile hdr;
  found.appended = AppendedHeaders(run, start, hdr);
  hdr.Close(HERE);
  CheckedFile info;
  info.OpenExisting(run.Os(), run.MsgFile(names::kMsgInfo), 1, HERE);
  found.info_bytes = info.Length(HERE);
  info.Read(&found.info, std::min<std::int64_t>(found.info_bytes, kInfoSize), HERE);
  info.Close(HERE);
  return found;
}

// The board posted since: the restore's own headers marked deleted where
// they stand, every other byte kept, the index files and MSGINFO.BBS
// rebuilt from the headers.
void KeepThePostsMadeSince(const RunContext& run, const RestoreStart& start) {
  CheckedFile hdr;
  std::vector<HdrRecord> appended = AppendedHeaders(run, start, hdr);
  std::size_t marked_end = 0;
  for (std::size_t j = 0; j < appended.size() && j < start.headers.size(); ++j) {
    if (!SameHeader(appended[j], start.headers[j])) continue;
    appended[j].MarkDeleted();
    marked_end = j + 1;
  }
  if (marked_end > 0) {
    hdr.Seek(FirstRestoredHeader(start), HERE);
    hdr.WriteRecords(appended.data(), static_cast<std::int64_t>(marked_end), HERE);
  }
  hdr.Sync(HERE);
  hdr.Close(HERE);
  Reindex(run, IndexScreen::kQuiet);
}

void Say(const RunContext& run, const char* line) {
  Status(line);
  run.log.Write(std::string(kBullet) + line);
}

}  // namespace

bool OnlyTheRestoreWrote(const RestoreStart& start, const RestoreFound& found) {
  if (start.version == 1) return true;
  for (int f = 0; f < kRestoreFiles; ++f) {
    if (found.sizes[f] > start.after[f]) return false;
  }
  for (std::size_t j = 0; j < found.appended.size(); ++j) {
    if (j >= start.headers.size() || !SameHeader(found.appended[j], start.headers[j])) return false;
  }
  const auto same = [&found](std::int64_t bytes, const InfoRecord& info) {
    return found.info_bytes == bytes && std::memcmp(&found.info, &info, kInfoSize) == 0;
  };
  return same(start.info_bytes, start.info) || same(start.info_bytes_after, start.info_after);
}

std::vector<std::uint8_t> RestoreRecordBytes(const RestoreStart& start) {
  return start.version == 1 ? Version1Bytes(start) : Version2Bytes(start);
}

bool ParseRestoreRecord(const std::vector<std::uint8_t>& bytes, RestoreStart* start) {
  if (bytes.size() < sizeof kRestoreMagic) return false;
  if (std::memcmp(bytes.data(), kRestoreMagic, sizeof kRestoreMagic) == 0) return ParseVersion1(bytes, start);
  if (std::memcmp(bytes.data(), kRestoreMagic2, sizeof kRestoreMagic2) == 0) return ParseVersion2(bytes, start);
  return false;
}

int InspectRestoreRecord(platform::OperatingSystem& system, const std::string& path, RestoreRecordState* state,
                         RestoreStart* start) {
  *state = RestoreRecordState::kNone;
  if (!system.FileExists(path)) return 0;
  platform::RecordFile file;
  if (const int e = file.OpenForReading(system, path, 1)) return e;
  std::int64_t bytes = 0;
  if (const int e = file.Length(&bytes)) {
    file.Close();
    return e;
  }
  // Past the largest record it can only be something else.
  constexpr std::int64_t kLargest = sizeof(RestoreRecord2Head) + kMostHeaders * kHdrSize + kDigestSize;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(std::min(bytes, kLargest + 1)));
  std::int64_t got = 0;
  const int e = record.empty() ? 0 : file.Read(record.data(), static_cast<std::int64_t>(record.size()), &got);
  file.Close();
  if (e != 0) return e;
  record.resize(static_cast<std::size_t>(got));
  RestoreStart parsed;
  const bool whole = ParseRestoreRecord(record, &parsed);
  *state = whole ? RestoreRecordState::kInterrupted : RestoreRecordState::kNotBegun;
  if (whole && start != nullptr) *start = std::move(parsed);
  return 0;
}

void WriteRestoreRecord(const RunContext& run, const RestoreStart& start) {
  const std::vector<std::uint8_t> record = RestoreRecordBytes(start);
  CheckedFile file;
  file.Create(run.Os(), RecordPath(run), 1, HERE, run.MsgFile(names::kMsgInfo));
  file.Write(record.data(), static_cast<std::int64_t>(record.size()), HERE);
  file.Sync(HERE);
  file.Close(HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

void DeleteRestoreRecord(const RunContext& run) {
  DeleteFileChecked(run.Os(), RecordPath(run), HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

void RollBackInterruptedRestore(const RunContext& run, RestoreFiles files) {
  RestoreRecordState state = RestoreRecordState::kNone;
  RestoreStart start;
  Check(InspectRestoreRecord(run.Os(), RecordPath(run), &state, &start), HERE, RecordPath(run));
  if (state == RestoreRecordState::kNone) return;
  if (state == RestoreRecordState::kInterrupted) {
    // Held from the first look to the last write: the board must not post
    // between the judgement of what it wrote and the roll-back.
    std::optional<BaseHold> hold;
    if (files == RestoreFiles::kTake) {
      hold.emplace(run);
      for (const char* name : kRestoreFileNames) hold->Take(name, HERE);
      hold->Take(names::kMsgInfo, HERE);
    }
    if (start.version == 1 || OnlyTheRestoreWrote(start, FindWhatStands(run, start))) {
      CutBackAll(run, start);
      Say(run, kRestoreRolledBack);
    } else {
      KeepThePostsMadeSince(run, start);
      Say(run, kRestoreRolledBackPostsKept);
    }
  }
  DeleteRestoreRecord(run);
}

}  // namespace drovane
