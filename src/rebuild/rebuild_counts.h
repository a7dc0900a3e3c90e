// What the rebuild phases make beside the new files: the counts of the
// header rebuild and the user file copies of the last-read update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/content_digest.h"
#include "base/records.h"

namespace drovane {

// The content digest (base/content_digest.h) of the first `bytes` bytes of
// a file, taken as a phase read or wrote them; -1 bytes: none taken.
struct TakenDigest {
  std::int64_t bytes = -1;
  std::uint64_t digest = 0;
};

// Digests bytes taken in file order from the start of a file.
struct DigestTaker {
  ContentDigest content;
  std::int64_t bytes = 0;

  void Add(const void* data, std::int64_t records, std::size_t record_size) {
    const auto size = static_cast<std::size_t>(records) * record_size;
    content.Add(data, size);
    bytes += static_cast<std::int64_t>(size);
  }
  TakenDigest Taken() const { return {bytes, content.Value()}; }
};

// A live file as a phase read it and the copy of it the phase wrote, each
// digested as its bytes passed.
struct TakenDigests {
  TakenDigest live;
  TakenDigest copy;
};

// What the header rebuild counts and builds.
struct RebuildCounts {
  // Headers the header rebuild dropped per board (entries 1..200); entry
  // 201 counts invalid boards. 32-bit: a header file may hold more than
  // 65535 records.
  std::array<std::uint32_t, kBoardCount + 2> dropped_per_board{};
  // Lowest and highest surviving message number (0: not yet set), as
  // unsigned 16-bit values.
  std::uint16_t lowest_number = 0;
  std::uint16_t highest_number = 0;
  // The new MSGINFO record.
  InfoRecord info{};
  // MSGHDR.BBS as read and the copies as written (normal mode; the live
  // index files and MSGINFO.BBS are not read).
  TakenDigests headers;
  TakenDigests index;
  TakenDigests to_index;
  TakenDigests info_file;
};

// What the normal pack's rebuilds digested in passing, so that the
// replacement's journal reads again only the files they did not.
struct CopyDigests {
  TakenDigests text;
  TakenDigests headers;
  TakenDigests index;
  TakenDigests to_index;
  TakenDigests info;
};

// Which .TMP copies of the user files the last-read update wrote (normal
// mode); the replacement renames those over the live files. The digests of
// both files as the update read and wrote them spare the replacement's
// journal a second read of each.
struct UserFileCopies {
  bool lastread = false;
  bool users = false;
  TakenDigest lastread_live;
  TakenDigest users_live;
  TakenDigest lastread_copy;
  TakenDigest users_copy;
};

}  // namespace drovane
