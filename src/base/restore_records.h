// DROVANE.RST, the record of a restore in progress (drovane-restore),
// written and flushed with its directory before the first append.
//
// Version 2, written today: what the restore found and what it will leave,
// so that a roll-back can tell the restore's bytes from those the board
// appended after an interruption.
//
//   0    magic "DROVANE RST 2\r\n" (the version is its number)
//   16   files: 4, the sizes that follow
//   20   headers: n, the headers the restore appends
//   24   before, 4 x 64-bit: MSGHDR, MSGTXT, MSGIDX, MSGTOIDX.BBS in bytes
//   56   after, 4 x 64-bit: the same once every append is done
//   88   info_bytes_before, info_bytes_after: the length of MSGINFO.BBS
//   104  info_before: its first kInfoSize bytes (zeros past its end)
//   510  info_after: the record the restore writes there
//   916  4 reserved
//   920  the n headers, whole, in the order they are appended from `before`
//   920 + 187 n  digest: ContentDigest of every byte before it
//
// Version 1, still read and rolled back: the four sizes and MSGINFO.BBS
// before the first append, nothing of what was appended.
//
//   0    magic "DROVANE RST 1\r\n"
//   16   files: 4, the sizes that follow
//   20   4 reserved
//   24   sizes, 4 x 64-bit: MSGHDR, MSGTXT, MSGIDX, MSGTOIDX.BBS in bytes
//   56   info_bytes: the length of MSGINFO.BBS (64-bit)
//   64   info: its first kInfoSize bytes (zeros past its end)
//   470  2 reserved
//   472  digest: ContentDigest of the 472 bytes before it
//
// Little-endian. The record is deleted once every file is flushed: a whole
// one found later means the restore was interrupted and is rolled back; one
// cut short means nothing was appended yet.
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
inline constexpr char kRestoreMagic2[16] = "DROVANE RST 2\r\n";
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

// The fixed part of a version 2 record; the headers and the digest follow.
struct RestoreRecord2Head {
  char magic[16];
  LeInt32 files;
  LeInt32 headers;
  LeInt64 before[kRestoreFiles];
  LeInt64 after[kRestoreFiles];
  LeInt64 info_bytes_before;
  LeInt64 info_bytes_after;
  std::uint8_t info_before[kInfoSize];
  std::uint8_t info_after[kInfoSize];
  std::uint8_t reserved[4];
};
static_assert(sizeof(RestoreRecord2Head) == 920 && alignof(RestoreRecord2Head) == 1);
static_assert(offsetof(RestoreRecord2Head, before) == 24 && offsetof(RestoreRecord2Head, after) == 56);
static_assert(offsetof(RestoreRecord2Head, info_bytes_before) == 88);
static_assert(offsetof(RestoreRecord2Head, info_before) == 104 && offsetof(RestoreRecord2Head, info_after) == 510);

}  // namespace drovane
