#include "rebuild/in_place_progress.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kInPlaceProgress;
// Survivors the plan's table is written in at a time: 32 KiB of records.
constexpr std::size_t kSurvivorsPerWrite = 2048;

// Relies on the digest being the last eight bytes of the record: a 512-byte record would be hashed
// over its first 504. A field added after the digest would break every check made with this.
template <typename T>
std::uint64_t DigestOfAllButLast(const T& record) {
  return Fnv1a64(&record, sizeof(T) - sizeof(LeWord64));
}

InPlacePlanRecord PlanRecordOf(const InPlacePlan& plan, std::int64_t redo_bytes, std::size_t survivors,
                               std::uint64_t table_digest) {
  InPlacePlanRecord record{};
  std::memcpy(record.magic, kInPlaceMagic, sizeof record.magic);
  record.flags = plan.flags;
  record.year = plan.year;
  record.month = plan.month;
  record.day = plan.day;
  record.text_records = plan.text_records;
  record.header_records = plan.header_records;
  record.survivors = static_cast<std::int32_t>(survivors);
  record.redo_bytes = redo_bytes;
  record.table_digest = table_digest;
  record.digest = DigestOfAllButLast(record);
  return record;
}

InPlaceBaseRecord BaseRecordOf(const InPlacePlan& plan) {
  InPlaceBaseRecord record{};
  for (int f = 0; f < kBaseFiles; ++f) {
    record.file[f].records = plan.base[static_cast<std::size_t>(f)].records;
    record.file[f].digest = plan.base[static_cast<std::size_t>(f)].digest;
  }
  record.digest = DigestOfAllButLast(record);
  return record;
}

// Even sequences use the first slot and odd ones the second: checkpoint 8 goes over 6 while 7
// stays readable in the other slot.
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

// Sequence 0 marks a slot that was never filled, which is why real checkpoints count from 1.
bool IsWhole(const InPlaceCheckpointRecord& checkpoint) {
  return checkpoint.sequence.Get() != 0 && checkpoint.digest.Get() == DigestOfAllButLast(checkpoint);
}

// Takes `redo_bytes` as given; the minimum that Begin applies is not applied here.
std::int64_t InPlaceProgress::FileBytes(std::int64_t survivors, std::int64_t redo_bytes) {
  return RedoOffset(survivors) + 2 * redo_bytes;
}

namespace {

using ReadFn = std::function<std::int64_t(std::int64_t offset, void* data, std::int64_t bytes)>;

bool AllZero(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; });
}

bool PlanIsWhole(const InPlacePlanRecord& record, const char (&magic)[16]) {
  return std::memcmp(record.magic, magic, sizeof record.magic) == 0 &&
         record.digest.Get() == DigestOfAllButLast(record) && record.survivors >= 0 &&
         record.redo_bytes >= InPlaceProgress::kMinRedoBytes;
}

// The most text or header records a plan or a checkpoint can count.
constexpr std::int64_t kMostPlanRecords = std::numeric_limits<std::int32_t>::max();

// Whether a whole plan is one a pack can have made of a base: as many
// text and header records as the scan counts (a header is addressed by a
// 32-bit record number, and the scan keeps the text's length in one), no
// more survivors than headers, and a redo area of a size the pack gives
// it. Any other is damage, told before anything is worked out from it.
bool PlanIsPossible(const InPlacePlanRecord& record) {
  constexpr std::int64_t kMostRecords = kMostPlanRecords;
  const std::int64_t text = record.text_records.Get();
  const std::int64_t headers = record.header_records.Get();
  const std::int64_t redo = record.redo_bytes.Get();
  return text >= 0 && text <= kMostRecords && headers >= 0 && headers <= kMostRecords &&
         record.survivors.Get() <= headers && redo >= InPlaceProgress::kMinRedoBytes && redo <= kInPlaceMostRedoBytes;
}

// Records of the user file `name` of `directory`; -1 when it cannot be
// measured (missing, or not for us to read).
std::int64_t UserFileRecords(platform::OperatingSystem& system, const std::string& directory, const char* name,
                             std::size_t record_size) {
  platform::RecordFile file;
  if (file.OpenForReading(system, directory + name, record_size) != 0) return -1;
  std::int64_t records = 0;
  const int code = file.Length(&records);
  file.Close();
  return code == 0 ? records : -1;
}

// The user phase goes through the records the longer user file held as it
// began: USERS.BBS keeps its length and LASTREAD.BBS grows no further. A
// checkpoint of that phase counting more than both hold now is of no pack
// of this base, and finishing it would pad LASTREAD.BBS out to whatever
// count the damage left. Without either file the phase does nothing.
bool UsersFitTheBase(platform::OperatingSystem& system, const InPlaceCheckpointRecord& now,
                     const std::string& directory) {
  if (static_cast<InPlacePhase>(now.phase) != InPlacePhase::kUsers) return true;
  const std::int64_t users = UserFileRecords(system, directory, names::kUsers, kUserSize);
  const std::int64_t lastread = UserFileRecords(system, directory, names::kLastRead, kLastReadSize);
  return (users < 0 && lastread < 0) || now.user_records.Get() <= std::max(users, lastread);
}

// A checkpoint slot of version 2 as found: every sector unwritten (empty),
// one checkpoint whole, whole sectors of two checkpoints or unwritten ones
// (a write torn by a power cut), or a sector that fails its digest or a
// checkpoint that is not what its sectors say (damage).
struct SlotView {
  enum Kind { kEmpty, kWhole, kTorn, kBroken } kind = kEmpty;
  std::vector<std::uint64_t> sequences;  // of the whole sectors
  bool zero_sectors = false;
  InPlaceCheckpoint3 checkpoint{};
};

SlotView ReadSlot(const ReadFn& read, int slot) {
  SlotView view;
  std::uint8_t bytes[sizeof(InPlaceCheckpointSector::payload) * kCheckpointSectors] = {};
  for (int i = 0; i < kCheckpointSectors; ++i) {
    InPlaceCheckpointSector sector{};
    read(kSlotOffset + slot * kSlotSize + i * kCheckpointSectorBytes, &sector, sizeof sector);
    if (AllZero(&sector, sizeof sector)) {
      view.zero_sectors = true;
      continue;
    }
    if (sector.sequence.Get() == 0 || sector.index != i || sector.digest.Get() != DigestOfAllButLast(sector)) {
      view.kind = SlotView::kBroken;
      return view;
    }
    view.sequences.push_back(sector.sequence.Get());
    std::memcpy(bytes + i * sizeof sector.payload, sector.payload, sizeof sector.payload);
  }
  if (view.sequences.empty()) return view;
  const bool one = !view.zero_sectors && std::all_of(view.sequences.begin(), view.sequences.end(),
                                                     [&](auto s) { return s == view.sequences.front(); });
  if (!one) {
    view.kind = SlotView::kTorn;
    return view;
  }
  std::memcpy(&view.checkpoint, bytes, sizeof view.checkpoint);
  const std::uint64_t sequence = view.sequences.front();
  const bool whole = IsWhole(view.checkpoint.v2.body) && view.checkpoint.v2.body.sequence.Get() == sequence &&
                     static_cast<int>(sequence % 2) == slot;
  view.kind = whole ? SlotView::kWhole : SlotView::kBroken;
  return view;
}

struct Inspection {
  InPlaceRecordState state = InPlaceRecordState::kDamaged;
  int version = 3;
  InPlacePlanRecord plan{};
  InPlaceBaseRecord base{};  // version 3
  std::vector<InPlaceSurvivor> survivors;
  InPlaceCheckpoint3 now{};
  // Version 4: the checkpoint before the one in force, which also stands,
  // for when the files are not what the newest one seals.
  bool has_older = false;
  InPlaceCheckpoint3 older{};
  bool fell_back = false;  // the newest checkpoint lacks its redo area: the one before it is in force
};

bool TableIsWhole(const ReadFn& read, std::int64_t length, Inspection& found) {
  // The file must hold the table before the table gets memory: a damaged
  // count would otherwise ask for up to 32 GiB.
  const std::int64_t table_bytes =
      std::int64_t{found.plan.survivors.Get()} * static_cast<std::int64_t>(sizeof(InPlaceSurvivor));
  if (table_bytes < 0 || length < kTableOffset + table_bytes) return false;
  found.survivors.assign(static_cast<std::size_t>(found.plan.survivors.Get()), InPlaceSurvivor{});
  return read(kTableOffset, found.survivors.data(), table_bytes) == table_bytes &&
         Fnv1a64(found.survivors.data(), static_cast<std::size_t>(table_bytes)) == found.plan.table_digest.Get();
}

// Whether a checkpoint stands where a pack of `plan` can stand: in a phase
// it knows, and there 0 <= written <= read <= the records the phase goes
// through. One sealed all the same but standing elsewhere is not of this
// plan, and finishing from it would read and write out of bounds.
// The records the phase of `c` goes through, -1 for no phase.
std::int64_t PhaseRecords(const InPlaceCheckpointRecord& c, std::int64_t text_records, std::int64_t header_records) {
  switch (static_cast<InPlacePhase>(c.phase)) {
    case InPlacePhase::kText:
      return text_records;
    case InPlacePhase::kHeaders:
      return header_records;
    case InPlacePhase::kUsers:
      return c.user_records.Get();
  }
  return -1;
}

bool FitsThePlan(const InPlaceCheckpointRecord& c, const InPlacePlanRecord& plan) {
  const std::int64_t records = PhaseRecords(c, plan.text_records.Get(), plan.header_records.Get());
  if (records < 0) return false;
  const std::int64_t read = c.read.Get();
  const std::int64_t written = c.written.Get();
  return c.user_records.Get() >= 0 && written >= 0 && written <= read && read <= records &&
         c.headers_written.Get() >= 0 && c.headers_written.Get() <= plan.survivors.Get();
}

// Whether the base record and the files record of the checkpoint `c` in
// force say what a pack of the plan `reach` (its records widened to what
// the checkpoint carries over) can say: a file of the text or the headers
// missing or of at most the plan's records, the user files also not gone
// through; each file gone through no further than its phase reaches (the
// user files than the user phase's records); where the headers stood when
// the text phase ended within what a header can be addressed by. Any other
// is damage, told before the phases work anything out from it.
bool FilesFitThePlan(const InPlaceBaseRecord& base, const InPlaceFilesRecord& files, const InPlaceCheckpointRecord& c,
                     const InPlacePlanRecord& plan, const InPlacePlanRecord& reach) {
  const std::int64_t found_most[kBaseFiles] = {plan.text_records.Get(), plan.header_records.Get(),
                                               std::numeric_limits<std::int64_t>::max(),
                                               std::numeric_limits<std::int64_t>::max()};
  const std::int64_t found_least[kBaseFiles] = {-1, -1, -2, -2};
  const std::int64_t reach_most[kBaseFiles] = {reach.text_records.Get(), reach.header_records.Get(),
                                               c.user_records.Get(), c.user_records.Get()};
  for (int f = 0; f < kBaseFiles; ++f) {
    const std::int64_t found = base.file[f].records.Get();
    const InPlaceFileProgress& now = files.file[f];
    if (found < found_least[f] || found > found_most[f] || now.read.Get() < 0 || now.read.Get() > reach_most[f] ||
        now.written.Get() < 0 || now.written.Get() > reach_most[f]) {
      return false;
    }
  }
  return files.header_mark.Get() >= 0 && files.header_mark.Get() <= kMostPlanRecords;
}

// A record an older program left: its newest whole checkpoint is in force.
Inspection InspectVersion1(const ReadFn& read, std::int64_t length, const InPlacePlanRecord& plan) {
  Inspection found;
  found.version = 1;
  found.plan = plan;
  InPlaceCheckpointRecord slots[2]{};
  for (int s = 0; s < 2; ++s) read(kSlotOffset + s * kSlotSize, &slots[s], sizeof slots[s]);
  const InPlaceCheckpointRecord* newest = nullptr;
  for (const InPlaceCheckpointRecord& slot : slots) {
    if (IsWhole(slot) && (newest == nullptr || slot.sequence.Get() > newest->sequence.Get())) newest = &slot;
  }
  if (newest == nullptr) {
    found.state = InPlaceRecordState::kNotBegun;
    return found;
  }
  found.now.v2.body = *newest;
  if (!PlanIsWhole(plan, kInPlaceMagic1) || !PlanIsPossible(plan) || !TableIsWhole(read, length, found)) return found;
  if (!FitsThePlan(found.now.v2.body, plan)) return found;
  found.state = InPlaceRecordState::kInterrupted;
  return found;
}

// The bytes the pieces of saved records hold, or -1 when they cannot be
// what a pack saved: a piece of no file of the pack, of records of no
// size, of a negative count or position, reaching past the `records` its
// phase goes through (a chunk saves only records it has still to read), or
// all of them past `most` bytes.
std::int64_t PieceBytes(const InPlaceRedoRecord& record, std::int64_t most, std::int64_t records) {
  std::int64_t left = most;
  for (int i = 0; i < record.pieces; ++i) {
    const InPlaceRedoPiece& piece = record.piece[i];
    const std::int64_t size = piece.record_size.Get();
    const std::int64_t count = piece.count.Get();
    if (piece.file < static_cast<std::uint8_t>(InPlaceFile::kText) ||
        piece.file > static_cast<std::uint8_t>(InPlaceFile::kLastRead) || size <= 0 || count < 0 ||
        piece.position.Get() < 0 || piece.position.Get() > records || count > records - piece.position.Get() ||
        count > left / size) {
      return -1;
    }
    left -= count * size;
  }
  return most - left;
}

// What the redo area that `checkpoint` describes is found to be: whole;
// short of what the checkpoint says (a write a power cut lost: the redo
// record or the saved records not as written); or a redo record that is
// as written but describes what no pack saves (damage). `data` gets the
// saved records; `records` is what the checkpoint's phase goes through.
enum class RedoState { kWhole, kTorn, kImpossible };

RedoState RedoFound(const ReadFn& read, std::int64_t area, const InPlaceCheckpoint2& checkpoint,
                    std::int64_t area_bytes, std::int64_t records, InPlaceRedoRecord& record,
                    std::vector<std::uint8_t>& data) {
  const std::int64_t bytes = checkpoint.redo_bytes.Get() - kRedoDataOffset;
  if (bytes < 0 || checkpoint.redo_bytes.Get() > area_bytes) return RedoState::kImpossible;
  if (read(area, &record, sizeof record) != static_cast<std::int64_t>(sizeof record)) return RedoState::kTorn;
  if (record.digest.Get() != checkpoint.redo_digest.Get() || record.digest.Get() != DigestOfAllButLast(record)) {
    return RedoState::kTorn;
  }
  if (record.after_sequence.Get() != checkpoint.body.sequence.Get() || record.pieces < 0 ||
      record.pieces > kMaxRedoPieces || PieceBytes(record, bytes, records) != bytes) {
    return RedoState::kImpossible;
  }
  data.assign(static_cast<std::size_t>(bytes), 0);
  return read(area + kRedoDataOffset, data.data(), bytes) == bytes &&
                 Fnv1a64(data.data(), data.size()) == record.data_digest.Get()
             ? RedoState::kWhole
             : RedoState::kTorn;
}

bool RedoIsWhole(const ReadFn& read, std::int64_t area, const InPlaceCheckpoint2& checkpoint, std::int64_t area_bytes,
                 std::int64_t records, InPlaceRedoRecord& record, std::vector<std::uint8_t>& data) {
  return RedoFound(read, area, checkpoint, area_bytes, records, record, data) == RedoState::kWhole;
}

// Whether a whole checkpoint of a record of `plan` stands: where a pack of
// that plan can stand (else the record is damaged), and with the record as
// long as it says and its redo area whole (else, in a record whose safe
// points flush the checkpoint with its redo area as one, a power cut may
// have come before both were on disk).
enum class Standing { kStands, kUnsealed, kImpossible };

Standing CheckpointStands(const ReadFn& read, std::int64_t length, const InPlacePlanRecord& plan,
                          const InPlaceBaseRecord& base, bool version2, const InPlaceCheckpoint3& checkpoint) {
  // A record of version 2 has no files progress.
  const InPlaceFilesRecord files = version2 ? InPlaceFilesRecord{} : checkpoint.files;
  // The phases go through what the board appended after the plan's
  // records too, as far as the checkpoint says.
  if (files.text_end.Get() < 0 || files.text_end.Get() > kMostPlanRecords || files.header_end.Get() < 0 ||
      files.header_end.Get() > kMostPlanRecords) {
    return Standing::kImpossible;
  }
  InPlacePlanRecord reach = plan;
  reach.text_records = std::max(plan.text_records.Get(), files.text_end.Get());
  reach.header_records = std::max(plan.header_records.Get(), files.header_end.Get());
  // Each header carried over is written as one more survivor.
  reach.survivors = static_cast<std::int32_t>(std::min<std::int64_t>(
      std::int64_t{plan.survivors.Get()} + reach.header_records.Get() - plan.header_records.Get(),
      std::numeric_limits<std::int32_t>::max()));
  if (!FitsThePlan(checkpoint.v2.body, reach)) return Standing::kImpossible;
  if (!version2 && !FilesFitThePlan(base, files, checkpoint.v2.body, plan, reach)) return Standing::kImpossible;
  if (length < checkpoint.v2.record_bytes.Get()) return Standing::kUnsealed;
  if (checkpoint.v2.redo_bytes.Get() > 0) {
    const std::int64_t area = RedoOffset(plan.survivors.Get()) +
                              static_cast<std::int64_t>(checkpoint.v2.body.sequence.Get() % 2) * plan.redo_bytes.Get();
    InPlaceRedoRecord record{};
    std::vector<std::uint8_t> data;
    const std::int64_t records = PhaseRecords(checkpoint.v2.body, reach.text_records.Get(), reach.header_records.Get());
    switch (RedoFound(read, area, checkpoint.v2, plan.redo_bytes.Get(), records, record, data)) {
      case RedoState::kWhole:
        break;
      case RedoState::kTorn:
        return Standing::kUnsealed;
      case RedoState::kImpossible:
        return Standing::kImpossible;
    }
  }
  return Standing::kStands;
}

// What the record read by `read`, `length` bytes long, holds. Only what a
// crash or power cut while it was written can leave is taken for a record
// never begun or for a checkpoint that never came into force; anything
// else that does not add up is damage.
Inspection Inspect(const ReadFn& read, std::int64_t length) {
  InPlacePlanRecord plan{};
  const std::int64_t plan_bytes = read(0, &plan, sizeof plan);
  if (plan_bytes == static_cast<std::int64_t>(sizeof plan) &&
      std::memcmp(plan.magic, kInPlaceMagic1, sizeof plan.magic) == 0) {
    return InspectVersion1(read, length, plan);
  }
  Inspection found;
  found.plan = plan;
  const bool version2 = std::memcmp(plan.magic, kInPlaceMagic2, sizeof plan.magic) == 0;
  const bool version3 = std::memcmp(plan.magic, kInPlaceMagic3, sizeof plan.magic) == 0;
  found.version = version2 ? 2 : version3 ? 3 : 4;
  const SlotView slots[2] = {ReadSlot(read, 0), ReadSlot(read, 1)};
  const bool slots_written = slots[0].kind != SlotView::kEmpty || slots[1].kind != SlotView::kEmpty;
  if (!PlanIsWhole(plan, version2 ? kInPlaceMagic2 : version3 ? kInPlaceMagic3 : kInPlaceMagic)) {
    // The plan is written once the slots and the table are flushed, and
    // the first checkpoint once the plan is.
    const bool torn_plan = AllZero(&plan, sizeof plan) || length >= kTableOffset;
    if (!slots_written && torn_plan) found.state = InPlaceRecordState::kNotBegun;
    return found;
  }
  if (!PlanIsPossible(plan) || !TableIsWhole(read, length, found)) return found;
  // The base record is written and flushed with the plan.
  if (!version2 &&
      (read(kBaseRecordOffset, &found.base, sizeof found.base) != static_cast<std::int64_t>(sizeof found.base) ||
       found.base.digest.Get() != DigestOfAllButLast(found.base))) {
    return found;
  }
  if (slots[0].kind == SlotView::kBroken || slots[1].kind == SlotView::kBroken) return found;
  const SlotView* newest = nullptr;
  for (const SlotView& slot : slots) {
    if (slot.kind == SlotView::kWhole &&
        (newest == nullptr || slot.checkpoint.v2.body.sequence.Get() > newest->checkpoint.v2.body.sequence.Get())) {
      newest = &slot;
    }
  }
  if (newest == nullptr) {
    // Only the first checkpoint, torn while it was written.
    const bool first_torn =
        slots[0].kind == SlotView::kEmpty &&
        std::all_of(slots[1].sequences.begin(), slots[1].sequences.end(), [](std::uint64_t s) { return s == 1; });
    if (first_torn) found.state = InPlaceRecordState::kNotBegun;
    return found;
  }
  const std::uint64_t k = newest->checkpoint.v2.body.sequence.Get();
  const SlotView& other = &slots[0] == newest ? slots[1] : slots[0];
  bool other_fits = false;
  switch (other.kind) {
    case SlotView::kEmpty:
      other_fits = k == 1;
      break;
    case SlotView::kWhole:
      other_fits = other.checkpoint.v2.body.sequence.Get() + 1 == k;
      break;
    case SlotView::kTorn:
      // The checkpoint after the one in force, torn over the one before.
      other_fits =
          (!other.zero_sectors || k == 1) && std::all_of(other.sequences.begin(), other.sequences.end(),
                                                         [k](std::uint64_t s) { return s + 1 == k || s == k + 1; });
      break;
    case SlotView::kBroken:
      break;
  }
  if (!other_fits) return found;
  const auto newest_stands = CheckpointStands(read, length, plan, found.base, version2, newest->checkpoint);
  if (found.version >= 4) {
    // The newest checkpoint was flushed with its redo area and the data
    // before it as one: a power cut may have left it without either. The
    // one before it was left whole, and is in force instead.
    const bool older_whole = other.kind == SlotView::kWhole;
    const auto older_stands = older_whole ? CheckpointStands(read, length, plan, found.base, version2, other.checkpoint)
                                          : Standing::kImpossible;
    if (newest_stands == Standing::kUnsealed && older_stands == Standing::kStands) {
      found.now = other.checkpoint;
      found.fell_back = true;
      found.state = InPlaceRecordState::kInterrupted;
      return found;
    }
    if (newest_stands == Standing::kStands && older_stands == Standing::kStands) {
      found.has_older = true;
      found.older = other.checkpoint;
    }
  }
  if (newest_stands != Standing::kStands) return found;
  found.now = newest->checkpoint;
  // A record of version 2 has no files progress: the pack goes through the
  // files as the plan measured them.
  if (version2) found.now.files = InPlaceFilesRecord{};
  found.state = InPlaceRecordState::kInterrupted;
  return found;
}

// Puts the saved records back where they came from, each file flushed
// before the next: the chunk that overwrote them is then undone.
// False, and nothing written, when a piece's records are not of the size
// of its file's: they cannot be what the pack saved of it.
bool WriteBackRedo(const std::function<CheckedFile&(InPlaceFile)>& file_of, const InPlaceRedoRecord& redo,
                   const std::vector<std::uint8_t>& data, Location where) {
  for (int i = 0; i < redo.pieces; ++i) {
    const InPlaceRedoPiece& piece = redo.piece[i];
    const auto size = static_cast<std::size_t>(piece.record_size.Get());
    if (file_of(static_cast<InPlaceFile>(piece.file)).RecordSize() != size) return false;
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

}  // namespace

int InspectInPlaceRecord(platform::OperatingSystem& system, const std::string& path, InPlaceRecordState* state) {
  *state = InPlaceRecordState::kNone;
  platform::RecordFile file;
  const int opened = file.OpenForReading(system, path, 1);
  if (opened == err::kFileNotFound) return 0;
  if (opened != 0) return opened;
  std::int64_t length = 0;
  int code = file.Length(&length);
  const ReadFn read = [&](std::int64_t offset, void* data, std::int64_t bytes) -> std::int64_t {
    std::int64_t got = 0;
    if (code == 0) code = file.Seek(offset);
    if (code == 0) code = file.Read(data, bytes, &got);
    return code == 0 ? got : 0;
  };
  const Inspection found = Inspect(read, length);
  const int closed = file.Close();
  if (code != 0) return code;
  if (closed != 0) return closed;
  *state = found.state;
  return 0;
}

std::int64_t InPlaceProgress::PhaseReach() const {
  return PhaseRecords(now_, std::max(plan_.text_records, now_files_.text_end.Get()),
                      std::max(plan_.header_records, now_files_.header_end.Get()));
}

// Uses the kept count `survivors_`, not the size of the table in memory, because ReleaseSurvivors
// may have emptied that table while the areas stay where they were.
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

void InPlaceProgress::FailDamaged() const {
  Status(kInPlaceDamagedText);
  RaiseFailure(err::kReadError, HERE, path_);
}

void InPlaceProgress::Begin(const std::string& path, const std::string& directory, InPlacePlan plan,
                            std::int64_t redo_bytes, InPlaceStep first, Location where) {
  path_ = path;
  directory_ = directory;
  plan_ = std::move(plan);
  survivors_ = static_cast<std::int64_t>(plan_.survivors.Size());
  redo_bytes_ = std::max(redo_bytes, kMinRedoBytes);
  version_ = 4;
  file_.Create(system_, path_, 1, where);
  file_.ReadDirectly();
  try {
    WriteBeginning(first, where);
  } catch (const RunFailure&) {
    // Nothing of the base is written yet: a record that was never begun
    // is of no use to the next run.
    file_ = CheckedFile();
    system_.DeleteFile(path_);
    throw;
  }
}

void InPlaceProgress::WriteBeginning(const InPlaceStep& first, Location where) {
  // Each piece is flushed before the one that vouches for it: the slots
  // and the table, then the plan, then the first checkpoint. A record
  // whose plan is whole therefore has its table, and one with a
  // checkpoint its plan.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(2 * kSlotSize), 0);
  WriteAt(kSlotOffset, zeros.data(), 2 * kSlotSize, where);
  // The table in pieces, each in the record's layout only while it is
  // written: a second whole copy of the survivors would be the largest
  // memory the pack takes.
  const std::size_t survivors = plan_.survivors.Size();
  std::uint64_t table_digest = Fnv1a64(nullptr, 0);
  for (std::size_t first = 0; first < survivors; first += kSurvivorsPerWrite) {
    const std::vector<InPlaceSurvivor> piece = SurvivorRecordsOf(plan_.survivors, first, kSurvivorsPerWrite);
    const std::size_t bytes = piece.size() * sizeof(InPlaceSurvivor);
    WriteAt(kTableOffset + static_cast<std::int64_t>(first * sizeof(InPlaceSurvivor)), piece.data(),
            static_cast<std::int64_t>(bytes), where);
    table_digest = Fnv1a64(piece.data(), bytes, table_digest);
  }
  const auto table_bytes = static_cast<std::int64_t>(survivors * sizeof(InPlaceSurvivor));
  file_.SyncData(where);
  const InPlacePlanRecord record = PlanRecordOf(plan_, redo_bytes_, survivors, table_digest);
  const InPlaceBaseRecord base = BaseRecordOf(plan_);
  std::uint8_t beginning[sizeof record + sizeof base];
  std::memcpy(beginning, &record, sizeof record);
  std::memcpy(beginning + sizeof record, &base, sizeof base);
  WriteAt(0, beginning, sizeof beginning, where);
  file_.SyncData(where);
  record_bytes_ = kTableOffset + table_bytes;
  InPlaceCheckpointRecord body = first.body;
  body.sequence = 1;
  now_ = Sealed(body);
  now_files_ = first.files;
  InPlaceCheckpoint3 checkpoint{};
  checkpoint.v2.body = now_;
  checkpoint.v2.record_bytes = record_bytes_;
  checkpoint.files = now_files_;
  WriteCheckpoint(checkpoint, where);
  file_.Sync(where);
  CheckDirectory(system_.SyncDirectory(directory_), where, directory_);
}

void InPlaceProgress::WriteCheckpoint(const InPlaceCheckpoint3& checkpoint, Location where) {
  std::uint8_t bytes[sizeof(InPlaceCheckpointSector::payload) * kCheckpointSectors] = {};
  std::memcpy(bytes, &checkpoint, sizeof checkpoint);
  InPlaceCheckpointSector sectors[kCheckpointSectors]{};
  for (int i = 0; i < kCheckpointSectors; ++i) {
    InPlaceCheckpointSector& sector = sectors[i];
    sector.sequence = checkpoint.v2.body.sequence.Get();
    sector.index = i;
    std::memcpy(sector.payload, bytes + i * sizeof sector.payload, sizeof sector.payload);
    sector.digest = DigestOfAllButLast(sector);
  }
  WriteAt(SlotOffset(checkpoint.v2.body.sequence.Get()), sectors, sizeof sectors, where);
}

InPlaceRecordState InPlaceProgress::Load(const std::string& path, const std::string& directory, Location where) {
  path_ = path;
  directory_ = directory;
  const int opened = file_.TryOpenExisting(system_, path_, 1);
  if (opened == err::kFileNotFound) return InPlaceRecordState::kNone;
  if (opened != 0) file_.RaiseOpenFailure(opened, where);
  file_.ReadDirectly();
  const std::int64_t length = file_.Length(where);
  const ReadFn read = [&](std::int64_t offset, void* data, std::int64_t bytes) {
    return ReadAt(offset, data, bytes, where);
  };
  Inspection found = Inspect(read, length);
  if (found.state == InPlaceRecordState::kInterrupted && !UsersFitTheBase(system_, found.now.v2.body, directory_)) {
    found.state = InPlaceRecordState::kDamaged;
  }
  if (found.state == InPlaceRecordState::kNotBegun) {
    // Cut short while it was begun: nothing of the base was written yet.
    file_.Close(where);
    DeleteFileChecked(system_, path_, where);
    CheckDirectory(system_.SyncDirectory(directory_), where, directory_);
    return found.state;
  }
  if (found.state == InPlaceRecordState::kDamaged) {
    file_.Close(where);
    return found.state;
  }
  const InPlacePlanRecord& record = found.plan;
  version_ = found.version;
  Take(found.now);
  has_older_ = found.has_older && UsersFitTheBase(system_, found.older.v2.body, directory_);
  fell_back_ = found.fell_back;
  older_ = found.older;
  plan_.flags = record.flags;
  plan_.year = record.year;
  plan_.month = record.month;
  plan_.day = record.day;
  plan_.text_records = record.text_records;
  plan_.header_records = record.header_records;
  plan_.survivors = SurvivorTableOf(found.survivors, (record.flags & kInPlaceRenumber) != 0);
  plan_.has_base = version_ >= 3;
  for (int f = 0; f < kBaseFiles; ++f) {
    BaseFileState& state = plan_.base[static_cast<std::size_t>(f)];
    state.records = plan_.has_base ? found.base.file[f].records.Get() : -1;
    state.digest = plan_.has_base ? found.base.file[f].digest.Get() : 0;
  }
  redo_bytes_ = record.redo_bytes;
  survivors_ = static_cast<std::int64_t>(plan_.survivors.Size());
  return found.state;
}

void InPlaceProgress::Take(const InPlaceCheckpoint3& checkpoint) {
  now_ = checkpoint.v2.body;
  now_files_ = checkpoint.files;
  record_bytes_ = checkpoint.v2.record_bytes;
  now_redo_bytes_ = checkpoint.v2.redo_bytes;
  now_redo_digest_ = checkpoint.v2.redo_digest.Get();
}

bool InPlaceProgress::FallBack() {
  if (!has_older_) return false;
  has_older_ = false;
  Take(older_);
  return true;
}

std::int64_t InPlaceProgress::SaveRedo(std::uint64_t sequence, const std::vector<Piece>& redo,
                                       InPlaceRedoRecord& record, Location where) {
  if (redo.size() > static_cast<std::size_t>(kMaxRedoPieces)) RaiseFailure(err::kRangeCheck, HERE, path_);
  record = InPlaceRedoRecord{};
  record.after_sequence = sequence;
  record.pieces = static_cast<std::int32_t>(redo.size());
  // The records go through a small buffer, from their file straight into
  // the area, so that saving a chunk's worth costs no chunk of memory.
  saved_.resize(static_cast<std::size_t>(kSaveBufferBytes));
  const std::int64_t area = AreaOffset(sequence);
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
  return kRedoDataOffset + stored;
}

void InPlaceProgress::Commit(const InPlaceStep* next, const std::vector<Piece>& redo,
                             std::span<CheckedFile* const> data, Location where) {
  // Records of version 4 flush the checkpoint with the data it seals as
  // one; older ones flush the data of the chunks before first, and have
  // the checkpoint vouch for it.
  const bool sealed = version_ >= 4;
  if (!sealed && !data.empty()) CheckedFile::SyncAll(data, where, true);
  if (version_ == 1) {
    CommitVersion1(next != nullptr ? &next->body : nullptr, redo, where);
    return;
  }
  if (next == nullptr && redo.empty() && (!sealed || data.empty())) return;
  // Records saved for the chunk after the checkpoint in force get a
  // checkpoint of their own at the same place. The saved records and the
  // checkpoint go where the checkpoint in force has neither, so that it
  // stays whole until all of this is on disk.
  InPlaceCheckpoint3 checkpoint{};
  InPlaceCheckpoint2& c = checkpoint.v2;
  c.body = next != nullptr ? next->body : now_;
  c.body.sequence = now_.sequence.Get() + 1;
  c.body = Sealed(c.body);
  checkpoint.files = next != nullptr ? next->files : now_files_;
  if (!redo.empty()) {
    InPlaceRedoRecord record{};
    const std::int64_t bytes = SaveRedo(c.body.sequence.Get(), redo, record, where);
    // Unsealed, the saved records are on disk before the checkpoint that
    // vouches for them.
    if (!sealed) file_.SyncData(where);
    record_bytes_ = std::max(record_bytes_, AreaOffset(c.body.sequence.Get()) + bytes);
    c.redo_bytes = bytes;
    c.redo_digest = record.digest.Get();
  }
  c.record_bytes = record_bytes_;
  WriteCheckpoint(checkpoint, where);
  // The record is deleted when the pack ends: its bytes matter, its
  // modification time does not.
  if (sealed) {
    // One flush of the record and of the data the checkpoint seals, the
    // record first: whatever part of it a power cut loses, the checkpoint
    // in force stays whole, and the files tell whether the new one stands.
    std::vector<CheckedFile*> group;
    group.reserve(data.size() + 1);
    group.push_back(&file_);
    group.insert(group.end(), data.begin(), data.end());
    CheckedFile::SyncAll(group, where, true);
  } else {
    file_.SyncData(where);
  }
  now_ = c.body;
  now_files_ = checkpoint.files;
  now_redo_bytes_ = c.redo_bytes;
  now_redo_digest_ = c.redo_digest.Get();
  has_older_ = false;
}

std::vector<SavedRecords> InPlaceProgress::SavedPieces(std::vector<std::uint8_t>& buffer, Location where) {
  std::vector<SavedRecords> pieces;
  buffer.clear();
  if (version_ == 1 || now_redo_bytes_ == 0) return pieces;
  InPlaceCheckpoint2 checkpoint{};
  checkpoint.body = now_;
  checkpoint.redo_bytes = now_redo_bytes_;
  checkpoint.redo_digest = now_redo_digest_;
  InPlaceRedoRecord redo{};
  const ReadFn read = [&](std::int64_t offset, void* bytes, std::int64_t size) {
    return ReadAt(offset, bytes, size, where);
  };
  if (!RedoIsWhole(read, AreaOffset(now_.sequence.Get()), checkpoint, redo_bytes_, PhaseReach(), redo, buffer)) {
    FailDamaged();
  }
  std::size_t at = 0;
  for (int i = 0; i < redo.pieces; ++i) {
    const InPlaceRedoPiece& piece = redo.piece[i];
    pieces.push_back({static_cast<InPlaceFile>(piece.file), piece.record_size.Get(), piece.position.Get(),
                      piece.count.Get(), buffer.data() + at});
    at += static_cast<std::size_t>(piece.count.Get() * piece.record_size.Get());
  }
  return pieces;
}

void InPlaceProgress::CommitVersion1(const InPlaceCheckpointRecord* next, const std::vector<Piece>& redo,
                                     Location where) {
  if (next != nullptr) {
    InPlaceCheckpointRecord record = *next;
    record.sequence = now_.sequence.Get() + 1;
    now_ = Sealed(record);
    WriteAt(SlotOffset(now_.sequence), &now_, sizeof now_, where);
  }
  if (!redo.empty()) {
    InPlaceRedoRecord record{};
    SaveRedo(now_.sequence.Get(), redo, record, where);
  }
  if (next != nullptr || !redo.empty()) file_.SyncData(where);
}

bool InPlaceProgress::RestoreRedo(const std::function<CheckedFile&(InPlaceFile)>& file_of, Location where) {
  if (version_ == 1) return RestoreRedoVersion1(file_of, where);
  if (now_redo_bytes_ == 0) return false;
  InPlaceCheckpoint2 checkpoint{};
  checkpoint.body = now_;
  checkpoint.redo_bytes = now_redo_bytes_;
  checkpoint.redo_digest = now_redo_digest_;
  InPlaceRedoRecord redo{};
  std::vector<std::uint8_t> data;
  const ReadFn read = [&](std::int64_t offset, void* bytes, std::int64_t size) {
    return ReadAt(offset, bytes, size, where);
  };
  const std::int64_t records = PhaseReach();
  if (!RedoIsWhole(read, AreaOffset(now_.sequence.Get()), checkpoint, redo_bytes_, records, redo, data)) FailDamaged();
  if (!WriteBackRedo(file_of, redo, data, where)) FailDamaged();
  return true;
}

bool InPlaceProgress::RestoreRedoVersion1(const std::function<CheckedFile&(InPlaceFile)>& file_of, Location where) {
  const std::int64_t area = AreaOffset(now_.sequence);
  InPlaceRedoRecord redo{};
  if (ReadAt(area, &redo, sizeof redo, where) != static_cast<std::int64_t>(sizeof redo)) return false;
  if (redo.digest.Get() != DigestOfAllButLast(redo) || redo.after_sequence.Get() != now_.sequence.Get() ||
      redo.pieces < 0 || redo.pieces > kMaxRedoPieces) {
    return false;
  }
  const std::int64_t bytes = PieceBytes(redo, redo_bytes_ - kRedoDataOffset, PhaseReach());
  if (bytes < 0) return false;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes));
  if (ReadAt(area + kRedoDataOffset, data.data(), bytes, where) != bytes ||
      Fnv1a64(data.data(), data.size()) != redo.data_digest.Get()) {
    // Saved only in part: the chunk that follows never began to write.
    return false;
  }
  if (!WriteBackRedo(file_of, redo, data, where)) FailDamaged();
  return true;
}

void InPlaceProgress::Finish(Location where) {
  file_.Close(where);
  DeleteFileChecked(system_, path_, where);
  CheckDirectory(system_.SyncDirectory(directory_), where, directory_);
}

// With chunks of 1000 and saves of 300, a gap of 100 gives 400 records, whose writes end 300 past
// the read position, just what the save covers. A gap of 500 gives 500, ending exactly at the read
// position. With 200 left, both give 200.
std::int64_t ChunkRecords(std::int64_t chunk_records, std::int64_t save_records, std::int64_t gap, std::int64_t left) {
  const std::int64_t most =
      gap >= save_records ? std::min(chunk_records, gap) : std::min(chunk_records, save_records + gap);
  return std::min(most, left);
}

// Subtracts the redo record in front of the data, as Commit does in its own limit, and rounds down
// to whole records.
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
    for (int b = 0; b < kBoardCount; ++b) checkpoint.active[b] = counts->info.ActiveMsgs[b].Get();
    for (int b = 0; b < kBoardCount + 2; ++b) {
      checkpoint.dropped[b] = static_cast<std::int32_t>(counts->dropped_per_board[static_cast<std::size_t>(b)]);
    }
  }
  return checkpoint;
}

void RestoreCounts(const InPlaceCheckpointRecord& checkpoint, RebuildCounts& counts) {
  counts.info = InfoRecord{};
  counts.lowest_number = checkpoint.low_number;
  counts.highest_number = checkpoint.high_number;
  for (int b = 0; b < kBoardCount; ++b) counts.info.ActiveMsgs[b] = checkpoint.active[b].Get();
  for (int b = 0; b < kBoardCount + 2; ++b) {
    counts.dropped_per_board[static_cast<std::size_t>(b)] = static_cast<std::uint32_t>(checkpoint.dropped[b].Get());
  }
}

std::vector<InPlaceSurvivor> SurvivorRecordsOf(const SurvivorTable& table, std::size_t first, std::size_t count) {
  const std::size_t end = first + std::min(count, table.Size() - std::min(first, table.Size()));
  std::vector<InPlaceSurvivor> records;
  records.reserve(end - std::min(first, end));
  for (std::size_t k = first; k < end; ++k) {
    const Survivor& s = table[k];
    InPlaceSurvivor r{};
    r.header = s.header;
    r.old_start = s.old_start;
    r.count = s.count;
    r.new_num = table.NewNum(k);
    r.old_num = s.old_num;
    r.new_start = table.NewStart(k);
    records.push_back(r);
  }
  return records;
}

SurvivorTable SurvivorTableOf(const std::vector<InPlaceSurvivor>& records, bool renumber) {
  SurvivorTable table;
  table.Renumber(renumber);
  table.Reserve(records.size());
  for (const InPlaceSurvivor& r : records) {
    Survivor s;
    s.header = r.header.Get();
    s.old_start = r.old_start.Get();
    s.count = r.count.Get();
    s.old_num = r.old_num.Get();
    table.Add(s);
  }
  return table;
}

void SafePoint(InPlaceProgress& progress, const InPlaceStep* next, const std::vector<InPlaceProgress::Piece>& redo,
               std::span<CheckedFile* const> data) {
  progress.Commit(next, redo, data, HERE);
  StopIfAsked(progress.System(), kStoppedAtSafePoint);
}

}  // namespace drovane
