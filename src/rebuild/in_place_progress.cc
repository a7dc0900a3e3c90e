#include "rebuild/in_place_progress.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kInPlaceProgress;

template <typename T>
std::uint64_t DigestOfAllButLast(const T& record) {
  return Fnv1a64(&record, sizeof(T) - sizeof(LeWord64));
}

InPlacePlanRecord PlanRecordOf(const InPlacePlan& plan, std::int64_t redo_bytes) {
  InPlacePlanRecord record{};
  std::memcpy(record.magic, kInPlaceMagic, sizeof record.magic);
  record.flags = plan.flags;
  record.year = plan.year;
  record.month = plan.month;
  record.day = plan.day;
  record.text_records = plan.text_records;
  record.header_records = plan.header_records;
  record.survivors = static_cast<std::int32_t>(plan.survivors.size());
  record.redo_bytes = redo_bytes;
  record.table_digest = Fnv1a64(plan.survivors.data(), plan.survivors.size() * sizeof(InPlaceSurvivor));
  record.digest = DigestOfAllButLast(record);
  return record;
}

std::int64_t SlotOffset(std::uint64_t sequence) {
  return kSlotOffset + static_cast<std::int64_t>(sequence % 2) * kSlotSize;
}

// The saved records follow the redo record.
constexpr std::int64_t kRedoDataOffset = sizeof(InPlaceRedoRecord);
// The records a safe point saves pass through a buffer of this size.
constexpr std::int64_t kSaveBufferBytes = 128 * 1024;

}  // namespace

InPlaceCheckpointRecord Sealed(InPlaceCheckpointRecord checkpoint) {
  checkpoint.digest = DigestOfAllButLast(checkpoint);
  return checkpoint;
}

bool IsWhole(const InPlaceCheckpointRecord& checkpoint) {
  return checkpoint.sequence.Get() != 0 && checkpoint.digest.Get() == DigestOfAllButLast(checkpoint);
}

std::int64_t InPlaceProgress::FileBytes(std::int64_t survivors, std::int64_t redo_bytes) {
  return RedoOffset(survivors) + 2 * redo_bytes;
}

std::int64_t InPlaceProgress::AreaOffset(std::uint64_t sequence) const {
  return RedoOffset(survivors_) + static_cast<std::int64_t>(sequence % 2) * redo_bytes_;
}

void InPlaceProgress::WriteAt(std::int64_t offset, const void* data, std::int64_t bytes, Location where) {
  file_.Seek(offset, where);
  file_.Write(data, bytes, where);
}

std::int64_t InPlaceProgress::ReadAt(std::int64_t offset, void* data, std::int64_t bytes, Location where) {
  file_.Seek(offset, where);
  return file_.Read(data, bytes, where);
}

void InPlaceProgress::Begin(const std::string& path, const std::string& directory, InPlacePlan plan,
                            std::int64_t redo_bytes, InPlaceCheckpointRecord first, Location where) {
  path_ = path;
  directory_ = directory;
  plan_ = std::move(plan);
  survivors_ = static_cast<std::int64_t>(plan_.survivors.size());
  redo_bytes_ = std::max(redo_bytes, kMinRedoBytes);
  file_.Create(path_, 1, where);
  file_.ReadDirectly();
  try {
    WriteBeginning(first, where);
  } catch (const RunFailure&) {
    // Nothing of the base is written yet: a record that was never begun
    // is of no use to the next run.
    file_ = CheckedFile();
    platform::DeleteFile(path_);
    throw;
  }
}

void InPlaceProgress::WriteBeginning(InPlaceCheckpointRecord first, Location where) {
  const InPlacePlanRecord record = PlanRecordOf(plan_, redo_bytes_);
  WriteAt(0, &record, sizeof record, where);
  // Both slots start empty: a record cut short here has no checkpoint.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(kInPlaceBlock), 0);
  WriteAt(kSlotOffset, zeros.data(), kInPlaceBlock, where);
  WriteAt(kSlotOffset + kSlotSize, zeros.data(), kInPlaceBlock, where);
  WriteAt(kTableOffset, plan_.survivors.data(),
          static_cast<std::int64_t>(plan_.survivors.size() * sizeof(InPlaceSurvivor)), where);
  file_.Sync(where);
  first.sequence = 1;
  now_ = Sealed(first);
  WriteAt(SlotOffset(now_.sequence), &now_, sizeof now_, where);
  file_.Sync(where);
  CheckDirectory(platform::SyncDirectory(directory_), where, directory_);
}

bool InPlaceProgress::Load(const std::string& path, const std::string& directory, Location where) {
  path_ = path;
  directory_ = directory;
  const int opened = file_.TryOpenExisting(path_, 1);
  if (opened == err::kFileNotFound) return false;
  if (opened != 0) file_.RaiseOpenFailure(opened, where);
  file_.ReadDirectly();

  InPlaceCheckpointRecord slots[2]{};
  for (int s = 0; s < 2; ++s) ReadAt(kSlotOffset + s * kSlotSize, &slots[s], sizeof slots[s], where);
  const InPlaceCheckpointRecord* newest = nullptr;
  for (const InPlaceCheckpointRecord& slot : slots) {
    if (IsWhole(slot) && (newest == nullptr || slot.sequence.Get() > newest->sequence.Get())) newest = &slot;
  }
  if (newest == nullptr) {
    // Cut short while it was begun: nothing of the base was written yet.
    file_.Close(where);
    DeleteFileChecked(path_, where);
    CheckDirectory(platform::SyncDirectory(directory_), where, directory_);
    return false;
  }
  now_ = *newest;

  InPlacePlanRecord record{};
  const bool plan_whole = ReadAt(0, &record, sizeof record, where) == static_cast<std::int64_t>(sizeof record) &&
                          std::memcmp(record.magic, kInPlaceMagic, sizeof record.magic) == 0 &&
                          record.digest.Get() == DigestOfAllButLast(record) && record.survivors >= 0 &&
                          record.redo_bytes >= kMinRedoBytes;
  if (!plan_whole) RaiseFailure(err::kReadError, HERE, path_);
  plan_.flags = record.flags;
  plan_.year = record.year;
  plan_.month = record.month;
  plan_.day = record.day;
  plan_.text_records = record.text_records;
  plan_.header_records = record.header_records;
  redo_bytes_ = record.redo_bytes;
  plan_.survivors.assign(static_cast<std::size_t>(record.survivors.Get()), InPlaceSurvivor{});
  survivors_ = static_cast<std::int64_t>(plan_.survivors.size());
  const auto table_bytes = static_cast<std::int64_t>(plan_.survivors.size() * sizeof(InPlaceSurvivor));
  if (ReadAt(kTableOffset, plan_.survivors.data(), table_bytes, where) != table_bytes ||
      Fnv1a64(plan_.survivors.data(), static_cast<std::size_t>(table_bytes)) != record.table_digest.Get()) {
    RaiseFailure(err::kReadError, HERE, path_);
  }
  return true;
}

void InPlaceProgress::Commit(const InPlaceCheckpointRecord* next, const std::vector<Piece>& redo, Location where) {
  if (next != nullptr) {
    InPlaceCheckpointRecord record = *next;
    record.sequence = now_.sequence.Get() + 1;
    now_ = Sealed(record);
    WriteAt(SlotOffset(now_.sequence), &now_, sizeof now_, where);
  }
  if (!redo.empty()) {
    if (redo.size() > static_cast<std::size_t>(kMaxRedoPieces)) RaiseFailure(err::kRangeCheck, HERE, path_);
    InPlaceRedoRecord record{};
    record.after_sequence = now_.sequence.Get();
    record.pieces = static_cast<std::int32_t>(redo.size());
    // The records go through a small buffer, from their file straight into
    // the area, so that saving a chunk's worth costs no chunk of memory.
    saved_.resize(static_cast<std::size_t>(kSaveBufferBytes));
    const std::int64_t area = AreaOffset(now_.sequence);
    std::int64_t stored = 0;  // bytes in the area so far
    std::uint64_t digest = Fnv1a64(nullptr, 0);
    for (std::size_t i = 0; i < redo.size(); ++i) {
      const Piece& p = redo[i];
      const auto record_size = static_cast<std::int64_t>(p.record_size);
      const std::int64_t per_read = std::max<std::int64_t>(kSaveBufferBytes / record_size, 1);
      if (static_cast<std::size_t>(per_read * record_size) > saved_.size()) {
        saved_.resize(static_cast<std::size_t>(per_read * record_size));
      }
      std::int64_t got = 0;
      p.from->Seek(p.position, where);
      while (got < p.count) {
        const std::int64_t n = p.from->Read(saved_.data(), std::min(per_read, p.count - got), where);
        if (n == 0) break;
        const std::int64_t bytes = n * record_size;
        if (stored + bytes + kRedoDataOffset > redo_bytes_) RaiseFailure(err::kRangeCheck, HERE, path_);
        digest = Fnv1a64(saved_.data(), static_cast<std::size_t>(bytes), digest);
        WriteAt(area + kRedoDataOffset + stored, saved_.data(), bytes, where);
        stored += bytes;
        got += n;
      }
      InPlaceRedoPiece& piece = record.piece[i];
      piece.file = static_cast<std::uint8_t>(p.file);
      piece.record_size = static_cast<std::int32_t>(p.record_size);
      piece.position = p.position;
      piece.count = got;
    }
    record.data_digest = digest;
    record.digest = DigestOfAllButLast(record);
    WriteAt(area, &record, sizeof record, where);
  }
  // The record is deleted when the pack ends: its bytes matter, its
  // modification time does not.
  if (next != nullptr || !redo.empty()) file_.SyncData(where);
}

bool InPlaceProgress::RestoreRedo(const std::function<CheckedFile&(InPlaceFile)>& file_of, Location where) {
  const std::int64_t area = AreaOffset(now_.sequence);
  InPlaceRedoRecord redo{};
  if (ReadAt(area, &redo, sizeof redo, where) != static_cast<std::int64_t>(sizeof redo)) return false;
  if (redo.digest.Get() != DigestOfAllButLast(redo) || redo.after_sequence.Get() != now_.sequence.Get() ||
      redo.pieces < 0 || redo.pieces > kMaxRedoPieces) {
    return false;
  }
  std::int64_t bytes = 0;
  for (int i = 0; i < redo.pieces; ++i) bytes += redo.piece[i].count * redo.piece[i].record_size;
  if (bytes < 0 || bytes + kRedoDataOffset > redo_bytes_) return false;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
  if (ReadAt(area + kRedoDataOffset, data.data(), bytes, where) != bytes ||
      Fnv1a64(data.data(), data.size()) != redo.data_digest.Get()) {
    // Saved only in part: the chunk that follows never began to write.
    return false;
  }
  std::size_t at = 0;
  for (int i = 0; i < redo.pieces; ++i) {
    const InPlaceRedoPiece& piece = redo.piece[i];
    CheckedFile& file = file_of(static_cast<InPlaceFile>(piece.file));
    file.Seek(piece.position, where);
    if (piece.count > 0) file.Write(data.data() + at, piece.count, where);
    file.Sync(where);
    at += static_cast<std::size_t>(piece.count * piece.record_size);
  }
  return true;
}

void InPlaceProgress::Finish(Location where) {
  file_.Close(where);
  DeleteFileChecked(path_, where);
  CheckDirectory(platform::SyncDirectory(directory_), where, directory_);
}

std::int64_t ChunkRecords(std::int64_t chunk_records, std::int64_t save_records, std::int64_t gap, std::int64_t left) {
  const std::int64_t most =
      gap >= save_records ? std::min(chunk_records, gap) : std::min(chunk_records, save_records + gap);
  return std::min(most, left);
}

std::int64_t RedoCapacity(const InPlaceProgress& progress, std::int64_t record_bytes) {
  return (progress.RedoBytes() - kRedoDataOffset) / record_bytes;
}

std::int64_t SaveCapacity(const InPlaceProgress& progress, std::int64_t record_bytes) {
  return std::min(RedoCapacity(progress, record_bytes), kInPlaceSaveBytes / record_bytes);
}

InPlaceCheckpointRecord CheckpointAt(InPlacePhase phase, std::int64_t read, std::int64_t written,
                                     std::int32_t headers_written, const RebuildCounts* counts) {
  InPlaceCheckpointRecord checkpoint{};
  checkpoint.phase = static_cast<std::uint8_t>(phase);
  checkpoint.read = read;
  checkpoint.written = written;
  checkpoint.headers_written = headers_written;
  if (counts != nullptr) {
    checkpoint.low_number = counts->lowest_number;
    checkpoint.high_number = counts->highest_number;
    for (int b = 0; b < MaxMsgAreas; ++b) checkpoint.active[b] = counts->info.ActiveMsgs[b].Get();
    for (int b = 0; b < MaxMsgAreas + 2; ++b) {
      checkpoint.dropped[b] = static_cast<std::int32_t>(counts->dropped_per_board[static_cast<std::size_t>(b)]);
    }
  }
  return checkpoint;
}

void RestoreCounts(const InPlaceCheckpointRecord& checkpoint, RebuildCounts& counts) {
  counts.info = InfoRecord{};
  counts.lowest_number = checkpoint.low_number;
  counts.highest_number = checkpoint.high_number;
  for (int b = 0; b < MaxMsgAreas; ++b) counts.info.ActiveMsgs[b] = checkpoint.active[b].Get();
  for (int b = 0; b < MaxMsgAreas + 2; ++b) {
    counts.dropped_per_board[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(checkpoint.dropped[b].Get());
  }
}

void SafePoint(PackRun& pack, InPlaceProgress& progress, const InPlaceCheckpointRecord* next,
               const std::vector<InPlaceProgress::Piece>& redo) {
  progress.Commit(next, redo, HERE);
  StopIfAsked(pack.run, "Stopped at a safe point: the next run finishes the pack");
}

}  // namespace drovane
