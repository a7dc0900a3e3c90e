// BACKUP.DAT as the checker reads it: the headers the last -BAK pack
// dropped, each by its record in the kept MSGHDR.BBS and its reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/backup_records.h"
#include "check/base_location.h"

namespace drovane::check {

struct KeptDropped {
  std::int64_t record = 0;  // in DROVANE.BAK's MSGHDR.BBS, from 0
  std::int16_t number = 0;
  std::uint16_t board = 0;
  std::uint8_t reason = 0;  // BackupReason
};

struct KeptManifest {
  BackupHeaderRecord header{};
  std::vector<BackupFileRecord> files;
  std::vector<KeptDropped> dropped;
};

// Where the kept base of the base at `live` lies: DROVANE.BAK under it.
BaseLocation KeptBaseLocation(const BaseLocation& live);

// Reads and checks the manifest of the kept base at `kept`. Throws
// ReadFailure: 2 when there is none, 100 when it is not a whole manifest
// of a version this program knows.
KeptManifest ReadKeptManifest(const BaseLocation& kept);

// The word for a reason, as the preview spells it ("age"); "unknown" for
// a number the manifest should not hold.
const char* KeptReasonName(std::uint8_t reason);

}  // namespace drovane::check
