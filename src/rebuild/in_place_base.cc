#include "rebuild/in_place_base.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/content_digest.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kInPlaceBase;

// The records a comparison reads at a time.
constexpr std::int64_t kCompareBytes = 256 * 1024;

// The records of a file the pack does not go through (InPlaceBaseFile).
constexpr std::int64_t kNotGoneThrough = -2;

constexpr BaseFile kAllFiles[] = {BaseFile::kText, BaseFile::kHeaders, BaseFile::kUsers, BaseFile::kLastRead};

// A file of the base read front to back, up to `limit` records (all when
// negative), each record handed to `take` with its place; returns the
// file's whole records, or -1 when it is missing.
template <typename Take>
std::int64_t ReadRecordsOf(const RunContext& run, platform::Sharing sharing, BaseFile file, std::int64_t limit,
                           Take take) {
  const std::size_t size = BaseFileRecordSize(file);
  CheckedFile f;
  const int code = f.TryOpenExisting(run.Os(), run.MsgFile(BaseFileName(file)), size, sharing);
  if (code == err::kFileNotFound) return -1;
  if (code != 0) f.RaiseOpenFailure(code, HERE);
  const std::int64_t records = f.Length(HERE);
  const std::int64_t end = limit < 0 ? records : std::min(records, limit);
  const auto per_read = std::max<std::int64_t>(kCompareBytes / static_cast<std::int64_t>(size), 1);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(per_read) * size);
  f.Seek(0, HERE);
  for (std::int64_t at = 0; at < end;) {
    const std::int64_t got = f.Read(buffer.data(), std::min(per_read, end - at), HERE);
    if (got <= 0) RaiseFailure(err::kReadError, HERE, f.Path());
    for (std::int64_t i = 0; i < got; ++i) take(at + i, buffer.data() + static_cast<std::size_t>(i) * size);
    at += got;
  }
  f.Close(HERE);
  return records;
}

}  // namespace

const char* BaseFileName(BaseFile file) {
  switch (file) {
    case BaseFile::kText:
      return names::kMsgTxt;
    case BaseFile::kHeaders:
      return names::kMsgHdr;
    case BaseFile::kUsers:
      return names::kUsers;
    case BaseFile::kLastRead:
      return names::kLastRead;
  }
  return names::kMsgTxt;
}

std::size_t BaseFileRecordSize(BaseFile file) {
  switch (file) {
    case BaseFile::kText:
      return kTxtSize;
    case BaseFile::kHeaders:
      return kHdrSize;
    case BaseFile::kUsers:
      return kUserSize;
    case BaseFile::kLastRead:
      return kLastReadSize;
  }
  return kTxtSize;
}

std::int64_t RecordsNow(const RunContext& run, platform::Sharing sharing, const char* name, std::size_t record_size) {
  CheckedFile file;
  const int code = file.TryOpenExisting(run.Os(), run.MsgFile(name), record_size, sharing);
  if (code == err::kFileNotFound) return 0;
  if (code != 0) file.RaiseOpenFailure(code, HERE);
  const std::int64_t records = file.Length(HERE);
  file.Close(HERE);
  return records;
}

std::uint64_t CutDigest(CheckedFile& file, std::int64_t at) {
  std::vector<std::uint8_t> record(file.RecordSize());
  if (file.Length(HERE) <= at) return 0;
  file.Seek(at, HERE);
  if (file.Read(record.data(), 1, HERE) != 1) return 0;
  // A digest of 0 stands for no record.
  return std::max<std::uint64_t>(RecordDigest(record.data(), record.size(), at), 1);
}

bool WasCut(CheckedFile& file, std::int64_t at, std::uint64_t cut_digest) {
  if (cut_digest == 0) return false;
  return CutDigest(file, at) != cut_digest;
}

std::uint64_t DigestOfRecords(const void* data, std::size_t record_size, std::int64_t index, std::int64_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t sum = 0;
  for (std::int64_t i = 0; i < count; ++i)
    sum += RecordDigest(p + static_cast<std::size_t>(i) * record_size, record_size, index + i);
  return sum;
}

void AddRead(InPlaceFileProgress& progress, const void* data, std::size_t record_size, std::int64_t index,
             std::int64_t count, std::int64_t planned) {
  const std::int64_t counted = std::clamp<std::int64_t>(planned - index, 0, count);
  progress.read_digest = progress.read_digest.Get() + DigestOfRecords(data, record_size, index, counted);
  progress.read = std::max(progress.read.Get(), index + count);
}

void AddWritten(InPlaceFileProgress& progress, const void* data, std::size_t record_size, std::int64_t count) {
  const std::int64_t at = progress.written.Get();
  progress.written_digest = progress.written_digest.Get() + DigestOfRecords(data, record_size, at, count);
  progress.written = at + count;
}

void DigestBase(const RunContext& run, platform::Sharing sharing, std::int64_t text_records,
                std::int64_t header_records, std::uint64_t header_digest, bool renumber, InPlacePlan& plan) {
  plan.has_base = true;
  for (const BaseFile file : kAllFiles) {
    if (!renumber && (file == BaseFile::kUsers || file == BaseFile::kLastRead)) {
      plan.base[static_cast<std::size_t>(file)] = {kNotGoneThrough, 0};
      continue;
    }
    if (file == BaseFile::kHeaders) {
      plan.base[static_cast<std::size_t>(file)] = {header_records, header_digest};
      continue;
    }
    const std::size_t size = BaseFileRecordSize(file);
    const std::int64_t limit = file == BaseFile::kText ? text_records : -1;
    std::uint64_t sum = 0;
    std::int64_t records = ReadRecordsOf(run, sharing, file, limit, [&](std::int64_t index, const std::uint8_t* r) {
      sum += RecordDigest(r, size, index);
    });
    if (records >= 0 && limit >= 0) records = std::min(records, limit);
    plan.base[static_cast<std::size_t>(file)] = {records, sum};
  }
}

BaseComparison CompareBase(const RunContext& run, platform::Sharing sharing, InPlaceProgress& progress) {
  std::vector<std::uint8_t> buffer;
  const std::vector<SavedRecords> saved = progress.SavedPieces(buffer, HERE);
  const InPlacePlan& plan = progress.Plan();
  const InPlaceFilesRecord& files = progress.NowFiles();
  bool as_recorded = true;
  bool restored = true;
  BaseFile changed = BaseFile::kText;
  for (const BaseFile file : kAllFiles) {
    const std::size_t size = BaseFileRecordSize(file);
    const BaseFileState& found = plan.Base(file);
    if (found.records == kNotGoneThrough) continue;
    const InPlaceFileProgress& now = files.file[static_cast<int>(file)];
    const std::int64_t planned = std::max<std::int64_t>(found.records, 0);
    const std::int64_t written = now.written.Get();
    // The part the pack has not gone through yet is as it found it.
    const std::int64_t unread = std::min(now.read.Get(), planned);
    std::uint64_t written_sum = 0;
    std::uint64_t unread_sum = 0;
    std::uint64_t whole_sum = 0;
    const std::int64_t records = ReadRecordsOf(run, sharing, file, -1, [&](std::int64_t index, const std::uint8_t* r) {
      const std::uint64_t digest = RecordDigest(r, size, index);
      if (index < planned) whole_sum += digest;
      if (index < written) written_sum += digest;
      if (index < unread || index >= planned) return;
      // A record the chunk after the checkpoint may have overwritten
      // counts as it was saved.
      const std::uint8_t* record = r;
      for (const SavedRecords& piece : saved) {
        if (static_cast<int>(piece.file) - 1 == static_cast<int>(file) && index >= piece.position &&
            index < piece.position + piece.count && piece.record_size == static_cast<std::int64_t>(size)) {
          record = piece.data + static_cast<std::size_t>(index - piece.position) * size;
        }
      }
      unread_sum += record == r ? digest : RecordDigest(record, size, index);
    });
    const bool missing = records < 0;
    const std::int64_t have = std::max<std::int64_t>(records, 0);
    const bool file_as_recorded =
        (missing && written == 0 && unread >= planned) ||
        (!missing && have >= written && written_sum == now.written_digest.Get() &&
         (unread >= planned || (have >= planned && unread_sum == found.digest - now.read_digest.Get())));
    const bool file_restored = found.records < 0 ? missing : (have == found.records && whole_sum == found.digest);
    if (!file_as_recorded && as_recorded) changed = file;
    as_recorded = as_recorded && file_as_recorded;
    restored = restored && file_restored;
  }
  // A base exactly as the pack found it is that base, whatever the record
  // says: packing it afresh is always right.
  if (restored) return {BaseAgainstRecord::kRestored, changed};
  if (as_recorded) return {BaseAgainstRecord::kAsRecorded, changed};
  return {BaseAgainstRecord::kChanged, changed};
}

void FailChangedDuringPack(const RunContext& run, const char* name) {
  const std::string line = std::string(name) + " changed during the write-in-place pack: not finished";
  Status(line);
  run.log.Write(std::string(kBullet) + line);
  RaiseFailure(err::kAccessDenied, HERE, run.MsgFile(name));
}

}  // namespace drovane
