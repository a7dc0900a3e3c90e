// DROVANE.RST, the record of a restore in progress (drovane-restore): what
// the four files it appends to measured, and MSGINFO.BBS as it was, before
// the first append.
//
//   0    magic "DROVANE RST 1\r\n" (the version is its number)
//   16   files: 4, the sizes that follow
//   20   4 reserved
//   24   sizes, 4 x 64-bit: MSGHDR, MSGTXT, MSGIDX, MSGTOIDX.BBS in bytes
//   56   info_bytes: the length of MSGINFO.BBS (64-bit)
//   64   info: its first kInfoSize bytes (zeros past its end)
//   470  2 reserved
//   472  digest: ContentDigest of the 472 bytes before it
//
// Little-endian. The record is flushed with its directory before the first
// append and deleted once every file is flushed: a whole one found later
// means the restore was interrupted and is rolled back; one cut short means
// nothing was appended yet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/le.h"
#include "base/records.h"

namespace drovane {

namespace names {
inline constexpr char kRestoreRecord[] = "DROVANE.RST";
}  // namespace names

inline constexpr char kRestoreMagic[16] = "DROVANE RST 1\r\n";
inline constexpr int kRestoreFiles = 4;
inline constexpr const char* kRestoreFileNames[kRestoreFiles] = {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS",
                                                                 "MSGTOIDX.BBS"};

struct RestoreRecord {
  char magic[16];
  LeInt32 files;
  std::uint8_t reserved[4];
  LeInt64 sizes[kRestoreFiles];
  LeInt64 info_bytes;
  std::uint8_t info[kInfoSize];
  std::uint8_t reserved2[2];
  LeWord64 digest;
};
static_assert(sizeof(RestoreRecord) == 480 && alignof(RestoreRecord) == 1);
static_assert(offsetof(RestoreRecord, sizes) == 24 && offsetof(RestoreRecord, info_bytes) == 56);
static_assert(offsetof(RestoreRecord, info) == 64 && offsetof(RestoreRecord, digest) == 472);

}  // namespace drovane
