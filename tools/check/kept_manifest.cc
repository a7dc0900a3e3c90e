#include "check/kept_manifest.h"

#include <cstring>

#include "base/content_digest.h"
#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/record_file.h"
#include "scan/header_scan.h"

namespace drovane::check {

BaseLocation KeptBaseLocation(const BaseLocation& live) {
  BaseLocation kept = live;
  kept.msg_path = live.msg_path + names::kBackupDir + platform::SeparatorFor(live.msg_path);
  return kept;
}

KeptManifest ReadKeptManifest(const BaseLocation& kept) {
  const std::string path = kept.msg_path + names::kBackupManifest;
  platform::RecordFile file;
  if (const int e = file.OpenForReading(*kept.system, path, 1)) throw ReadFailure{e, path};
  std::int64_t bytes = 0;
  if (const int e = file.Length(&bytes)) throw ReadFailure{e, path};
  std::string all(static_cast<std::size_t>(bytes), '\0');
  std::int64_t got = 0;
  if (bytes > 0) {
    if (const int e = file.Read(all.data(), bytes, &got)) throw ReadFailure{e, path};
  }
  file.Close();
  const ReadFailure damaged{err::kReadError, path};
  KeptManifest manifest;
  if (got != bytes || bytes < kBackupDroppedOffset) throw damaged;
  std::memcpy(&manifest.header, all.data(), sizeof manifest.header);
  const BackupHeaderRecord& h = manifest.header;
  if (std::memcmp(h.magic, kBackupMagic, sizeof h.magic) != 0 ||
      ContentDigest::Of(&h, offsetof(BackupHeaderRecord, digest)) != h.digest.Get() || h.files.Get() != kBackupFiles ||
      h.dropped.Get() < 0 || h.body_bytes.Get() != bytes - static_cast<std::int64_t>(sizeof h) ||
      kBackupDroppedOffset + h.dropped.Get() * static_cast<std::int64_t>(sizeof(BackupDroppedRecord)) != bytes ||
      ContentDigest::Of(all.data() + sizeof h, all.size() - sizeof h) != h.body_digest.Get()) {
    throw damaged;
  }
  manifest.files.resize(kBackupFiles);
  std::memcpy(manifest.files.data(), all.data() + kBackupFilesOffset, kBackupFiles * sizeof(BackupFileRecord));
  for (std::int32_t i = 0; i < h.dropped.Get(); ++i) {
    BackupDroppedRecord record{};
    std::memcpy(&record, all.data() + kBackupDroppedOffset + i * static_cast<std::int64_t>(sizeof record),
                sizeof record);
    manifest.dropped.push_back({record.record.Get(), record.number.Get(), record.board.Get(), record.reason});
  }
  return manifest;
}

const char* KeptReasonName(std::uint8_t reason) {
  if (reason < kBackupDeleted || reason > kBackupCount) return "unknown";
  return DropReasonName(static_cast<DropReason>(reason));
}

}  // namespace drovane::check
