// DROVANE.WIP: how far a write-in-place pack has got, so that the next run
// can finish one that was interrupted.
//
// A pack in place overwrites the only copy of the base. Before its first
// write it records everything the rest of the pack depends on (the plan:
// the switches, the date, the survivor table); then each phase works in
// chunks and, once a chunk's writes are flushed, records a checkpoint. A
// chunk that would overwrite records it has not yet moved first saves them
// in the redo area, so that from any checkpoint the chunk after it can be
// done again: the saved records are put back and the chunk redone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/in_place_records.h"
#include "platform/operating_system.h"
#include "rebuild/rebuild_counts.h"
#include "run/checked_file.h"
#include "run/failure.h"
#include "run/pack_run.h"
#include "scan/survivor_table.h"

namespace drovane {

// What a progress record holds, as the next run would take it.
enum class InPlaceRecordState {
  kNone,         // there is none
  kNotBegun,     // its plan never came into force: the next pack starts over
  kInterrupted,  // a pack in force, which the next run finishes
  kDamaged,      // damaged after its plan came into force: it cannot be finished
};

// Reads the record at `path` without changing it; 0, or the error of a
// record that cannot be read.
int InspectInPlaceRecord(platform::OperatingSystem& system, const std::string& path, InPlaceRecordState* state);

// The status line of a damaged record.
inline constexpr char kInPlaceDamagedText[] =
    "DROVANE.WIP is damaged: the interrupted pack cannot be finished; restore the base from a copy";
// The status line of a record whose plan never came into force.
inline constexpr char kInPlaceNotBegunText[] =
    "DROVANE.WIP is of a write-in-place pack that never began: the next pack starts over";

// A file of the base as the pack found it (InPlaceBaseRecord).
struct BaseFileState {
  std::int64_t records = -1;  // whole records; -1: missing; -2: not gone through
  std::uint64_t digest = 0;   // the sum of their RecordDigest
};

struct InPlacePlan {
  std::uint8_t flags = 0;  // InPlaceFlags
  std::int16_t year = 0;   // the date the purge rules used
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::int64_t text_records = 0;
  std::int64_t header_records = 0;
  // The scan's survivors, as the record keeps them (one InPlaceSurvivor
  // each: SurvivorRecordsOf, SurvivorTableOf).
  SurvivorTable survivors;
  // What the pack found; a record older than version 3 keeps none.
  bool has_base = false;
  std::array<BaseFileState, kBaseFiles> base{};

  bool Has(InPlaceFlags flag) const { return (flags & flag) != 0; }
  const BaseFileState& Base(BaseFile file) const { return base[static_cast<std::size_t>(file)]; }
};

// A checkpoint as a phase makes it: where the phase stands, and how far the
// pack has gone through each file.
struct InPlaceStep {
  InPlaceCheckpointRecord body{};
  InPlaceFilesRecord files{};
};

// The records a safe point saved for the chunk after the checkpoint in
// force, as they were when saved.
struct SavedRecords {
  InPlaceFile file = InPlaceFile::kNone;
  std::int64_t record_size = 0;
  std::int64_t position = 0;
  std::int64_t count = 0;
  const std::uint8_t* data = nullptr;  // into the buffer SavedPieces fills
};

class InPlaceProgress {
 public:
  // The record is read and written through `system`, the run's.
  explicit InPlaceProgress(platform::OperatingSystem& system) : system_(system) {}
  platform::OperatingSystem& System() const { return system_; }

  // The smallest redo area holds one block of every phase: the largest is
  // a block of the user files, a USERS and a LASTREAD record per user.
  static constexpr std::int64_t kMinRedoBytes = 16 * 1024;
  // The bytes of a record with `survivors` entries and two redo areas of
  // `redo_bytes`, as a plan that is not damaged bounds them (at most
  // 2^31 - 1 survivors, kInPlaceMostRedoBytes): no overflow is possible.
  static std::int64_t FileBytes(std::int64_t survivors, std::int64_t redo_bytes);

  // Creates the record at `path` afresh (whatever the name stood for is
  // removed first): the plan and the survivor table, flushed (the redo
  // areas of `redo_bytes` each, whose space the caller made sure of, are
  // written as chunks need them); then `first` is put in force, flushed with the directory. A
  // record without a checkpoint in force was never begun. `redo_bytes` is
  // the size of each of the two redo areas.
  void Begin(const std::string& path, const std::string& directory, InPlacePlan plan, std::int64_t redo_bytes,
             InPlaceStep first, Location where);

  // Opens the record at `path` (InspectInPlaceRecord tells what it holds;
  // a checkpoint of the user phase is also damaged when it counts more
  // user records than the user files of `directory` hold).
  // One that never came into force was cut short while it was begun (the
  // base is as it was) and is removed. One that is damaged is closed and
  // kept: nothing is loaded.
  InPlaceRecordState Load(const std::string& path, const std::string& directory, Location where);

  // The plan; its survivor table is what every phase in place reads.
  const InPlacePlan& Plan() const { return plan_; }
  // Frees the plan's survivors but what translates their numbers, for the
  // last phase (SurvivorTable::KeepOnlyTranslation).
  void KeepOnlyTranslation() { plan_.survivors.KeepOnlyTranslation(); }
  // The checkpoint in force.
  const InPlaceCheckpointRecord& Now() const { return now_; }
  // How far the pack had gone through each file at the checkpoint in force.
  const InPlaceFilesRecord& NowFiles() const { return now_files_; }
  // The version of the record's format.
  int Version() const { return version_; }
  std::int64_t RedoBytes() const { return redo_bytes_; }

  // The records saved for the chunk after the checkpoint in force, read
  // into `buffer` (none when that chunk needs none); a saved area that is
  // not whole is damage.
  std::vector<SavedRecords> SavedPieces(std::vector<std::uint8_t>& buffer, Location where);

  // Records about to be overwritten while a chunk still needs them.
  struct Piece {
    InPlaceFile file;
    CheckedFile* from;
    std::size_t record_size;
    std::int64_t position;
    std::int64_t count;
  };
  // The safe point between two chunks, flushed as one: puts `next` in force
  // when given (the chunk before is done and its writes flushed), and saves
  // the records of `redo` (read from their files) for the chunk that
  // follows, which may overwrite them once this returns. The pieces must
  // fit the redo area (at most kMaxRedoPieces of them). The two redo areas
  // are used in turn, like the checkpoint slots, so that the records saved
  // for the chunk before stay whole until this is on disk. The files'
  // positions are left anywhere.
  //
  // `data` are the files the chunks before wrote since the last safe point.
  // A record of version 4 flushes them with its own writes as one, so a
  // power cut may leave the new checkpoint on disk and their data not:
  // the files then differ from what that checkpoint records, and the next
  // run takes the one before it (FallBack). Older records flush them first.
  void Commit(const InPlaceStep* next, const std::vector<Piece>& redo, std::span<CheckedFile* const> data,
              Location where);
  void Commit(const InPlaceStep* next, const std::vector<Piece>& redo, Location where) {
    Commit(next, redo, {}, where);
  }

  // The record is of version 4 and the checkpoint before the one in force
  // also stands: puts that one in force, for a base that is not what the
  // newest seals. False when there is none.
  bool FallBack();
  // The newest checkpoint lacked its redo area or the length it says, and
  // the one before it was loaded instead: files that are not what that one
  // says then mean a damaged record, as no power cut leaves that.
  bool FellBack() const { return fell_back_; }

  // When the redo area holds records saved for the chunk after the
  // checkpoint in force, writes them back where they were (`file_of` gives
  // the open file of each kind) and flushes those files; true when it did.
  bool RestoreRedo(const std::function<CheckedFile&(InPlaceFile)>& file_of, Location where);

  // The pack is complete: the record is deleted and the directory flushed.
  void Finish(Location where);

 private:
  platform::OperatingSystem& system_;

  void WriteBeginning(const InPlaceStep& first, Location where);
  void WriteAt(std::int64_t offset, const void* data, std::int64_t bytes, Location where);
  std::int64_t AreaOffset(std::uint64_t sequence) const;
  // The records the phase in force goes through, what the board appended
  // included.
  std::int64_t PhaseReach() const;
  std::int64_t ReadAt(std::int64_t offset, void* data, std::int64_t bytes, Location where);
  // Saves the records of `redo` in the area of checkpoint `sequence`;
  // returns the redo record written (pieces counted as saved) and the bytes.
  std::int64_t SaveRedo(std::uint64_t sequence, const std::vector<Piece>& redo, InPlaceRedoRecord& record,
                        Location where);
  void WriteCheckpoint(const InPlaceCheckpoint3& checkpoint, Location where);
  void Take(const InPlaceCheckpoint3& checkpoint);
  void CommitVersion1(const InPlaceCheckpointRecord* next, const std::vector<Piece>& redo, Location where);
  bool RestoreRedoVersion1(const std::function<CheckedFile&(InPlaceFile)>& file_of, Location where);
  [[noreturn]] void FailDamaged() const;

  std::string path_;
  std::string directory_;
  CheckedFile file_;
  InPlacePlan plan_;
  std::int64_t survivors_ = 0;  // entries of the survivor table, where the redo areas begin
  InPlaceCheckpointRecord now_{};
  InPlaceFilesRecord now_files_{};
  std::int64_t redo_bytes_ = 0;
  int version_ = 4;                  // of the record's format
  std::int64_t record_bytes_ = 0;    // the record is at least this long (version 2)
  std::int64_t now_redo_bytes_ = 0;  // the redo area of the checkpoint in force (version 2)
  std::uint64_t now_redo_digest_ = 0;
  std::vector<std::uint8_t> saved_;  // the buffer of every save
  bool has_older_ = false;           // FallBack
  bool fell_back_ = false;
  InPlaceCheckpoint3 older_{};
};

// The name of the progress record in the base directory.
inline constexpr char kInPlaceProgressName[] = "DROVANE.WIP";

// Bytes a chunk of the text and the header phase reads at most: the size
// of its buffer. Chunks that land in the gap share a safe point
// (InPlaceRun), so a larger buffer would save few flushes and cost memory.
inline constexpr std::int64_t kInPlaceChunkBytes = 256 * 1024;
// The same for the user phase, whose every chunk is saved in the redo area
// first and has a safe point of its own: it may take what the survivor
// table and the header chunk took before it, freed by then.
inline constexpr std::int64_t kInPlaceUserChunkBytes = 640 * 1024;
// The largest redo area a pack makes: a chunk of the largest kind and the
// block in front of it. No pack of this program or an older one made a
// larger one, so a plan that says so is damaged.
inline constexpr std::int64_t kInPlaceMostRedoBytes = std::max(kInPlaceChunkBytes, kInPlaceUserChunkBytes) + 4096;

// Records of `record_bytes` bytes (per position) that a chunk may save in
// the redo area of `progress`.
std::int64_t RedoCapacity(const InPlaceProgress& progress, std::int64_t record_bytes);

// Bytes a compaction saves at one safe point at most. What is saved is
// written and flushed once more, and costs far more than the flushes it
// spares: saving widens a run only by what it saves, while the gap that a
// run without saves may fill grows with every record the pack drops. So the
// compactions save little, and only while the gap is smaller than that.
inline constexpr std::int64_t kInPlaceSaveBytes = 128 * 1024;

// Records of `record_bytes` bytes that a compaction saves at one safe point
// at most: what the redo area holds, up to kInPlaceSaveBytes.
std::int64_t SaveCapacity(const InPlaceProgress& progress, std::int64_t record_bytes);

// How many records the next chunk of a compaction takes, `left` still to
// read, `gap` records between the write and the read position, a safe
// point saving `save_records` at most (SaveCapacity). Once the gap is as
// large as that, which is when runs stop saving (InPlaceRun), a chunk no
// longer than the gap lands on nothing unread; before that it takes what
// the save allows beyond the gap.
std::int64_t ChunkRecords(std::int64_t chunk_records, std::int64_t save_records, std::int64_t gap, std::int64_t left);

// The chunks of a compaction from one safe point to the next. At its safe
// point a run saves, in the redo area, the records from where it starts
// reading that its writes may land on: none once the gap alone is as large
// as what a safe point saves at most, else that many, and always those the
// chunk at hand overwrites. A later chunk joins the run, without a safe
// point of its own, while its writes end within what was read or saved
// when the run began: the run, interrupted anywhere, can then be done again
// from that checkpoint, the saved records put back, as every record it
// reads from there on is as it was. The writes of the run are flushed
// before the safe point after it, as a chunk's are.
struct InPlaceRun {
  bool open = false;
  std::int64_t limit = 0;  // the writes of the run end at or before this record

  // Begins a run at `read` with `gap` records between the write and the
  // read position, `left` still to read, the chunk at hand writing `needed`
  // records past `read`; returns how many records from `read` on to save.
  std::int64_t Begin(std::int64_t read, std::int64_t gap, std::int64_t save_records, std::int64_t left,
                     std::int64_t needed) {
    const std::int64_t save = std::max(gap >= save_records ? 0 : std::min(save_records, left), needed);
    open = true;
    limit = read + save;
    return save;
  }
  bool Takes(std::int64_t end_write) const { return open && end_write <= limit; }
};

// A checkpoint of `phase` at (`read`, `written`) with the header phase's
// counts so far: `headers_written` survivors rewritten, the lowest and
// highest number among them, the survivors and dropped headers per board.
InPlaceCheckpointRecord CheckpointAt(InPlacePhase phase, std::int64_t read, std::int64_t written,
                                     std::int32_t headers_written = 0, const RebuildCounts* counts = nullptr);
// The counts a checkpoint of the header phase kept, back into `counts`.
void RestoreCounts(const InPlaceCheckpointRecord& checkpoint, RebuildCounts& counts);

// A safe point of a phase (InPlaceProgress::Commit). A stop signal that
// came since the pack began stops the run here (RunStopped, with
// kStoppedAtSafePoint as its line).
void SafePoint(InPlaceProgress& progress, const InPlaceStep* next, const std::vector<InPlaceProgress::Piece>& redo,
               std::span<CheckedFile* const> data = {});

// The line of a write-in-place pack stopped at a safe point.
inline constexpr std::string_view kStoppedAtSafePoint = "Stopped at a safe point: the next run finishes the pack";

// The survivor table as the progress record keeps it, and back: the bytes
// of the record's table are its own, whatever the table in memory holds.
// SurvivorRecordsOf gives the records of survivors [first, first + count)
// that the table holds.
std::vector<InPlaceSurvivor> SurvivorRecordsOf(const SurvivorTable& table, std::size_t first = 0,
                                               std::size_t count = kMaxSurvivors);
SurvivorTable SurvivorTableOf(const std::vector<InPlaceSurvivor>& records, bool renumber);

// A checkpoint record with its digest filled in.
InPlaceCheckpointRecord Sealed(InPlaceCheckpointRecord checkpoint);
// True when the record's digest matches its bytes.
bool IsWhole(const InPlaceCheckpointRecord& checkpoint);

}  // namespace drovane
