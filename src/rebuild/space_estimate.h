// The space test of a pack: whether the drive of the message base can hold
// the new copies a normal pack writes beside the live files, or the pack
// must work in place. The pack job measures the base files it holds, the
// checker's preview the files as they lie; both decide here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/records.h"

namespace drovane {

// What the estimate goes by: the records of the four big files, and the
// bytes of the user files the pack copies (0 when it does not copy them:
// no renumbering, or the file is missing).
struct PackFootprint {
  std::int64_t text_records = 0;      // MSGTXT.BBS
  std::int64_t header_records = 0;    // MSGHDR.BBS
  std::int64_t index_records = 0;     // MSGIDX.BBS
  std::int64_t to_index_records = 0;  // MSGTOIDX.BBS
  std::int64_t users_bytes = 0;       // USERS.BBS
  // LASTREAD.BBS: its copy is padded to one record per user, so its size
  // counts only when the file exists.
  bool lastread_exists = false;
  std::int64_t lastread_bytes = 0;
  // Bytes the pack copies to keep the base it replaces (-BAK): the files it
  // leaves in place, and every file where they cannot be linked.
  std::int64_t kept_copy_bytes = 0;
};

// Room a normal pack wants beyond the new copies of the files.
inline constexpr std::int64_t kPackMargin = 1048576;

// Bytes a normal pack wants free: the copies of the files and the margin.
// 64-bit, so that the estimate of a large base does not wrap.
constexpr std::int64_t NormalPackNeeds(const PackFootprint& base) {
  const auto bytes = [](std::size_t record_size, std::int64_t records) {
    return static_cast<std::int64_t>(record_size) * records;
  };
  std::int64_t needed = kPackMargin + bytes(kTxtSize, base.text_records) + bytes(kHdrSize, base.header_records) +
                        bytes(kIdxSize, base.index_records) + bytes(kToIdxSize, base.to_index_records);
  needed += base.users_bytes + base.kept_copy_bytes;
  if (base.lastread_exists) {
    needed += std::max<std::int64_t>(base.lastread_bytes / static_cast<std::int64_t>(kLastReadSize),
                                     base.users_bytes / static_cast<std::int64_t>(kUserSize)) *
              static_cast<std::int64_t>(kLastReadSize);
  }
  return needed;
}

// True when `free_bytes` of the drive cannot hold what a normal pack
// wants, and the pack switches to the write-in-place mode.
constexpr bool NeedsWriteInPlace(const PackFootprint& base, std::int64_t free_bytes) {
  return free_bytes < NormalPackNeeds(base);
}

}  // namespace drovane
