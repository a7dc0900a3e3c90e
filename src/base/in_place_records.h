// The records of DROVANE.WIP, the progress record of a write-in-place pack.
//
// The file is the tool's own. It is laid out in pieces at fixed offsets so
// that each can be rewritten and flushed alone:
//
//   0                the plan: what the scan decided, written once
//   kSlotOffset      two checkpoint slots, written in turn, so that a
//   + kSlotSize      checkpoint cut short by a power cut leaves the one
//                    before it whole
//   kTableOffset     the survivor table, one InPlaceSurvivor per survivor
//   RedoOffset(n)    two redo areas, used in turn: the records a chunk is
//                    about to overwrite before they have been moved
//
// Every piece carries a digest of its own bytes, so that a piece that a
// crash left half written is never taken for a whole one.
//
// Version 2 also tells a piece that a power cut left half written from one
// damaged afterwards. Each piece is flushed before anything that depends on
// it is written: the survivor table before the plan, the plan before the
// first checkpoint, a redo area before the checkpoint that describes it. A
// checkpoint is written in sectors that each carry its sequence number and
// a digest: a write torn by a power cut leaves whole sectors of the old and
// the new checkpoint, never a sector that fails its digest. And each
// checkpoint says how long the record is and which redo area, of what size
// and digest, the chunk after it may need. Version 1 records, which lack
// all this, are still finished as before.
//
// Version 3 also tells whether the base is still the one the record was
// made for. Beside the plan it keeps a digest of each file the pack
// carries over (the text, the headers, the user files) as the pack found
// it, and each checkpoint how much of each file the pack has written and
// read, with a digest of each part. The digests are sums over records,
// each record's hash keyed by its place, so that the part of a file not yet
// read is known by the whole file's digest less that of what was read.
//
// Version 4 has the layout of version 3 and flushes less. A safe point
// writes the saved records and the next checkpoint into the redo area and
// the slot not in force, then flushes them and the data the chunks before
// it wrote in one go, none before another. The checkpoint's files record
// is its seal: it says what each file holds up to where the pack wrote it,
// so a checkpoint whose data a power cut lost is told by the files, and the
// one before it, left whole, is in force instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/le.h"
#include "base/records.h"

namespace drovane {

// A survivor of the scan as the progress record keeps it: where its header
// and text were, how much text it keeps, its old and new number and where
// its text goes (the survivor table's entry, in the record's own bytes).
struct InPlaceSurvivor {
  LeInt32 header;      // record of MSGHDR.BBS as the scan read it
  LeInt32 old_start;   // first text record in MSGTXT.BBS as the scan read it
  LeInt16 count;       // text records kept: the header's NumRecs after the pack
  LeInt16 new_num;     // the number it gets
  LeInt16 old_num;     // the number it had
  LeWord16 new_start;  // where its text starts in the compacted MSGTXT.BBS
};
static_assert(sizeof(InPlaceSurvivor) == 16 && alignof(InPlaceSurvivor) == 1);

// The switches the pack runs with, as the plan keeps them.
enum InPlaceFlags : std::uint8_t {
  kInPlaceRenumber = 1,
  kInPlaceClean = 2,
  kInPlacePurge = 4,
  kInPlaceLog = 8,
};

struct InPlacePlanRecord {
  char magic[16];
  std::uint8_t flags;  // InPlaceFlags
  std::uint8_t month;  // the date the purge rules used
  std::uint8_t day;
  std::uint8_t reserved;
  LeInt16 year;
  LeInt16 reserved2;
  LeInt64 text_records;    // whole records of MSGTXT.BBS when the scan measured it
  LeInt64 header_records;  // records of MSGHDR.BBS when the scan read it
  LeInt32 survivors;       // entries of the survivor table
  LeInt32 reserved3;
  LeInt64 redo_bytes;     // size of the redo area
  LeWord64 table_digest;  // of the survivor table
  LeWord64 digest;        // of the bytes above
};
static_assert(sizeof(InPlacePlanRecord) == 72 && alignof(InPlacePlanRecord) == 1);

// Where the pack stands. Within a phase, `read` is the next record to read
// and `written` where the next record it keeps goes; the header phase also
// keeps what it has counted so far, for MSGINFO.BBS and the board report.
enum class InPlacePhase : std::uint8_t { kText = 1, kHeaders = 2, kUsers = 3 };

struct InPlaceCheckpointRecord {
  LeWord64 sequence;   // 1 for the first; the newest whole slot is the one in force
  std::uint8_t phase;  // InPlacePhase
  std::uint8_t reserved[7];
  LeInt64 read;
  LeInt64 written;
  LeInt64 user_records;     // records the user-file phase goes through
  LeInt32 headers_written;  // survivors whose header is rewritten
  LeWord16 low_number;      // lowest and highest number among them
  LeWord16 high_number;
  LeInt16 active[kBoardCount];       // survivors per board
  LeInt32 dropped[kBoardCount + 2];  // dropped headers per board, [201] invalid boards
  LeWord64 digest;                   // of the bytes above
};
static_assert(sizeof(InPlaceCheckpointRecord) == 1264 && alignof(InPlaceCheckpointRecord) == 1);

// The files a redo area can hold records of.
enum class InPlaceFile : std::uint8_t { kNone = 0, kText = 1, kHeaders = 2, kUsers = 3, kLastRead = 4 };

struct InPlaceRedoPiece {
  std::uint8_t file;  // InPlaceFile
  std::uint8_t reserved[3];
  LeInt32 record_size;
  LeInt64 position;  // first record
  LeInt64 count;     // records saved
};
static_assert(sizeof(InPlaceRedoPiece) == 24 && alignof(InPlaceRedoPiece) == 1);

inline constexpr int kMaxRedoPieces = 2;

struct InPlaceRedoRecord {
  LeWord64 after_sequence;  // the checkpoint it follows; stale after any other
  LeInt32 pieces;
  LeInt32 reserved;
  InPlaceRedoPiece piece[kMaxRedoPieces];
  LeWord64 data_digest;  // of the saved records that follow this record
  LeWord64 digest;       // of the bytes above
};
static_assert(sizeof(InPlaceRedoRecord) == 80 && alignof(InPlaceRedoRecord) == 1);

// A version 2 checkpoint: what version 1 keeps, and what lets the next run
// tell a record damaged after the checkpoint came into force.
struct InPlaceCheckpoint2 {
  InPlaceCheckpointRecord body;  // sealed as in version 1
  LeInt64 record_bytes;          // the record is at least this long
  LeInt64 redo_bytes;            // of the redo area the chunk after it may need, 0 for none
  LeWord64 redo_digest;          // that redo area's InPlaceRedoRecord::digest
};
static_assert(sizeof(InPlaceCheckpoint2) == 1288 && alignof(InPlaceCheckpoint2) == 1);

// The sectors a version 2 checkpoint is written in. A sector is the unit
// a disk writes whole, so a torn write never splits one.
inline constexpr std::int64_t kCheckpointSectorBytes = 512;
struct InPlaceCheckpointSector {
  LeWord64 sequence;  // of the checkpoint it is part of; 0 in a sector never written
  LeInt32 index;      // of the sector within the checkpoint
  LeInt32 reserved;
  std::uint8_t payload[kCheckpointSectorBytes - 24];
  LeWord64 digest;  // of the bytes above
};
static_assert(sizeof(InPlaceCheckpointSector) == kCheckpointSectorBytes && alignof(InPlaceCheckpointSector) == 1);
inline constexpr int kCheckpointSectors =
    static_cast<int>((sizeof(InPlaceCheckpoint2) + sizeof(InPlaceCheckpointSector::payload) - 1) /
                     sizeof(InPlaceCheckpointSector::payload));

// The files whose records the pack carries over, in the order the base
// record and a checkpoint keep them.
enum class BaseFile : std::uint8_t { kText = 0, kHeaders = 1, kUsers = 2, kLastRead = 3 };
inline constexpr int kBaseFiles = 4;

// A file of the base as the pack found it: its whole records and their
// digest (RecordDigest, summed). The file was missing when `records` is -1,
// and is one the pack does not go through (the user files of a pack that
// does not renumber) when it is -2.
struct InPlaceBaseFile {
  LeInt64 records;
  LeWord64 digest;
};
static_assert(sizeof(InPlaceBaseFile) == 16 && alignof(InPlaceBaseFile) == 1);

// Version 3: the base as the pack found it, right after the plan and
// written with it.
struct InPlaceBaseRecord {
  InPlaceBaseFile file[kBaseFiles];  // BaseFile order
  LeWord64 digest;                   // of the bytes above
};
static_assert(sizeof(InPlaceBaseRecord) == 72 && alignof(InPlaceBaseRecord) == 1);
inline constexpr std::int64_t kBaseRecordOffset = sizeof(InPlacePlanRecord);

// How far the pack has gone through one file: records [0, written) are as
// the pack wrote them, and the records the pack went through, [0, read),
// were as it found them, each part with its digest.
struct InPlaceFileProgress {
  LeInt64 written;
  LeWord64 written_digest;
  LeInt64 read;
  LeWord64 read_digest;
};
static_assert(sizeof(InPlaceFileProgress) == 32 && alignof(InPlaceFileProgress) == 1);

// What a version 3 checkpoint adds: each file's progress, and where the
// board's own additions lie. Records that the board appended after those
// of the plan are carried over: the text phase goes through MSGTXT.BBS up
// to `text_end`, and once it is done the header phase through MSGHDR.BBS
// up to `header_end`; the headers before `header_mark` were there when the
// text phase took its last text records, so their text moved with it.
// When a phase has moved every record and is about to cut its file after
// them, its last checkpoint keeps the digest of the record the cut starts
// at, so that a run resuming there can tell whether the cut was made (the
// board may have posted after it since).
struct InPlaceFilesRecord {
  InPlaceFileProgress file[kBaseFiles];  // BaseFile order
  LeInt64 text_end;
  LeInt64 header_mark;
  LeInt64 header_end;
  LeWord64 cut_digest;  // 0: no record to cut
};
static_assert(sizeof(InPlaceFilesRecord) == 160 && alignof(InPlaceFilesRecord) == 1);

struct InPlaceCheckpoint3 {
  InPlaceCheckpoint2 v2;
  InPlaceFilesRecord files;
};
static_assert(sizeof(InPlaceCheckpoint3) == 1448 && alignof(InPlaceCheckpoint3) == 1);
static_assert(sizeof(InPlaceCheckpoint3) <= sizeof(InPlaceCheckpointSector::payload) * kCheckpointSectors,
              "a version 3 checkpoint is written in as many sectors as one of version 2");

// Records left by an older program are still finished.
inline constexpr char kInPlaceMagic1[16] = "DROVANE WIP 1\r\n";
inline constexpr char kInPlaceMagic2[16] = "DROVANE WIP 2\r\n";
inline constexpr char kInPlaceMagic3[16] = "DROVANE WIP 3\r\n";
inline constexpr char kInPlaceMagic[16] = "DROVANE WIP 4\r\n";
inline constexpr std::int64_t kInPlaceBlock = 4096;
inline constexpr std::int64_t kSlotOffset = kInPlaceBlock;
inline constexpr std::int64_t kSlotSize = kInPlaceBlock;
inline constexpr std::int64_t kTableOffset = kSlotOffset + 2 * kSlotSize;

// The redo area starts on the first block after the table.
inline constexpr std::int64_t RedoOffset(std::int64_t survivors) {
  const std::int64_t table_end = kTableOffset + survivors * static_cast<std::int64_t>(sizeof(InPlaceSurvivor));
  return (table_end + kInPlaceBlock - 1) / kInPlaceBlock * kInPlaceBlock;
}

// 64-bit FNV-1a, continued from `digest`.
inline std::uint64_t Fnv1a64(const void* data, std::size_t bytes, std::uint64_t digest = 14695981039346656037ULL) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    digest ^= p[i];
    digest *= 1099511628211ULL;
  }
  return digest;
}

}  // namespace drovane
