// BACKUP.DAT, the manifest of the base a -BAK pack keeps in DROVANE.BAK.
//
// The file is the tool's own, little-endian, in three parts:
//
//   0            BackupHeaderRecord: the version, the pack's date, time and
//                switches, the counts of the parts below and digests
//   64           kBackupFiles BackupFileRecord, the seven files of the base
//                as kept (kBackupKept) and then as the pack left them
//                (kBackupNew), each in the order of kBackupFileNames
//   64 + 40 * 14 one BackupDroppedRecord per header the pack dropped, in
//                the order of the kept MSGHDR.BBS
//
// The header's digest covers its own bytes before it, `body_digest` the
// bytes after the header (ContentDigest of each), so that a manifest cut
// short is never taken for a whole one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/le.h"

namespace drovane {

namespace names {
inline constexpr char kBackupDir[] = "DROVANE.BAK";
// The new kept base while it is built, and the one it replaces while the
// two change places; neither outlives the pack that made it.
inline constexpr char kBackupNewDir[] = "DROVANE.BKN";
inline constexpr char kBackupOldDir[] = "DROVANE.BKO";
inline constexpr char kBackupManifest[] = "BACKUP.DAT";
}  // namespace names

inline constexpr char kBackupMagic[16] = "DROVANE BAK 1\r\n";

// The switches of the pack, as the manifest keeps them.
enum BackupSwitches : std::uint8_t {
  kBackupRenumber = 1,     // -R
  kBackupPurge = 2,        // -DEL
  kBackupClean = 4,        // -C
  kBackupLog = 8,          // -LOG
  kBackupRenumbered = 16,  // the pack renumbered, asked or not
};

struct BackupHeaderRecord {
  char magic[16];  // kBackupMagic
  LeInt16 year;    // the pack's local date and time
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
  std::uint8_t switches;  // BackupSwitches
  std::uint8_t reserved[3];
  LeInt32 files;    // BackupFileRecord that follow: kBackupFiles
  LeInt32 dropped;  // BackupDroppedRecord after them
  LeInt32 reserved2;
  LeInt64 body_bytes;    // bytes after this record
  LeWord64 body_digest;  // of those bytes
  LeWord64 digest;       // of the bytes above
};
static_assert(sizeof(BackupHeaderRecord) == 64 && alignof(BackupHeaderRecord) == 1);
static_assert(offsetof(BackupHeaderRecord, year) == 16 && offsetof(BackupHeaderRecord, switches) == 24);
static_assert(offsetof(BackupHeaderRecord, files) == 28 && offsetof(BackupHeaderRecord, body_bytes) == 40);
static_assert(offsetof(BackupHeaderRecord, digest) == 56);

// The seven files, in the order the file records list them.
inline constexpr int kBackupBaseFiles = 7;
inline constexpr const char* kBackupFileNames[kBackupBaseFiles] = {
    "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS", "LASTREAD.BBS", "USERS.BBS"};
inline constexpr int kBackupFiles = 2 * kBackupBaseFiles;

// Which of the two a file record describes.
enum BackupRole : std::uint8_t { kBackupKept = 1, kBackupNew = 2 };
// How the file came to be what the record describes.
enum BackupHow : std::uint8_t {
  kBackupMissing = 0,  // no such file (size -1)
  kBackupLinked = 1,   // kept: a second name of the replaced file, no byte copied
  kBackupCopied = 2,   // kept: a flushed copy (no hard links, or a file the pack leaves in place)
  kBackupWritten = 3,  // new: the pack wrote it
  kBackupLeft = 4,     // new: the pack left it as it was
};

struct BackupFileRecord {
  char name[16];      // as in kBackupFileNames, NUL-padded
  std::uint8_t role;  // BackupRole
  std::uint8_t how;   // BackupHow
  std::uint8_t reserved[6];
  LeInt64 size;     // bytes; -1 for a missing file
  LeWord64 digest;  // ContentDigest of its bytes; 0 for a missing file
};
static_assert(sizeof(BackupFileRecord) == 40 && alignof(BackupFileRecord) == 1);
static_assert(offsetof(BackupFileRecord, role) == 16 && offsetof(BackupFileRecord, size) == 24);

// Why the pack dropped a header, as the manifest numbers the reasons.
enum BackupReason : std::uint8_t {
  kBackupDeleted = 1,      // marked deleted before the pack
  kBackupBadBoard = 2,     // board 0 or above 200
  kBackupNoText = 3,       // NumRecs below 1
  kBackupTextMissing = 4,  // its text starts at or past the end of MSGTXT.BBS
  kBackupCrossLinked = 5,  // its text shares a record with an earlier survivor's
  kBackupAge = 6,          // older than its board's KillOld
  kBackupReceivedAge = 7,  // received and older than its board's KillRcvd
  kBackupCount = 8,        // beyond its board's KeepCnt
};

struct BackupDroppedRecord {
  LeInt32 record;       // in the kept MSGHDR.BBS, from 0
  LeInt16 number;       // MsgNum as the header had it
  LeWord16 board;       // Board as the header had it
  std::uint8_t reason;  // BackupReason
  std::uint8_t reserved[7];
};
static_assert(sizeof(BackupDroppedRecord) == 16 && alignof(BackupDroppedRecord) == 1);
static_assert(offsetof(BackupDroppedRecord, reason) == 8);

inline constexpr std::int64_t kBackupFilesOffset = sizeof(BackupHeaderRecord);
inline constexpr std::int64_t kBackupDroppedOffset =
    kBackupFilesOffset + kBackupFiles * static_cast<std::int64_t>(sizeof(BackupFileRecord));

}  // namespace drovane
