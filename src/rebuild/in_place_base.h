// The base as a write-in-place pack's progress record knows it: the digest
// of each file the pack carries over as the pack found it, and the check,
// before an interrupted pack is finished, that the base is still the one
// the record was made for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/in_place_records.h"
#include "platform/record_file.h"
#include "rebuild/in_place_progress.h"
#include "run/checked_file.h"
#include "run/run_context.h"

namespace drovane {

// The file of the base directory that `file` stands for, and its record size.
const char* BaseFileName(BaseFile file);
std::size_t BaseFileRecordSize(BaseFile file);

// The whole records of the base file `name` now, 0 when it is missing.
std::int64_t RecordsNow(const RunContext& run, platform::Sharing sharing, const char* name, std::size_t record_size);

// The digest of the record at `at` of an open base file, before the file
// is cut there; 0 when there is none.
std::uint64_t CutDigest(CheckedFile& file, std::int64_t at);
// Whether the file was cut at `at` since its phase's last checkpoint took
// `cut_digest` (CutDigest): it ends there, or another record stands there.
bool WasCut(CheckedFile& file, std::int64_t at, std::uint64_t cut_digest);

// The digest of the records a phase reads or writes: `count` records of
// `record_size` bytes at `data`, the first at place `index` of its file.
std::uint64_t DigestOfRecords(const void* data, std::size_t record_size, std::int64_t index, std::int64_t count);

// Adds to `progress` the records [index, index + count) at `data` as read
// from a file that held `planned` records when the pack began: only those
// count towards the digest of what was read.
void AddRead(InPlaceFileProgress& progress, const void* data, std::size_t record_size, std::int64_t index,
             std::int64_t count, std::int64_t planned);
// Adds to `progress` the records written at [written, written + count).
void AddWritten(InPlaceFileProgress& progress, const void* data, std::size_t record_size, std::int64_t count);

// Each file of the base as it is now, its whole records (the text up to the
// records the plan counts); the user files only for a pack that renumbers,
// the only one that goes through them. The headers are taken as the scan
// read them: `header_records` of them, whose digest is `header_digest`.
void DigestBase(const RunContext& run, platform::Sharing sharing, std::int64_t text_records,
                std::int64_t header_records, std::uint64_t header_digest, bool renumber, InPlacePlan& plan);

// What the base is against the record of an interrupted pack.
enum class BaseAgainstRecord {
  kAsRecorded,  // every file as the checkpoint in force describes it
  kRestored,    // every file as the pack found it (put back from a copy)
  kChanged,     // anything else
};
struct BaseComparison {
  BaseAgainstRecord state = BaseAgainstRecord::kAsRecorded;
  BaseFile changed = BaseFile::kText;  // the first file found changed
};

// Reads every file the pack carries over and compares it with what the
// record says of it, the records the checkpoint in force saved for the
// chunk after it taken for what they were. Writes nothing.
BaseComparison CompareBase(const RunContext& run, platform::Sharing sharing, InPlaceProgress& progress);

// Stops the run: the base file `name` is not what the pack left or found.
// The progress record stays for whoever puts the base right.
[[noreturn]] void FailChangedDuringPack(const RunContext& run, const char* name);

}  // namespace drovane
