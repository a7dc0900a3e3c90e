// The record of a restore in progress, DROVANE.RST (base/restore_records.h),
// and the roll-back of one that a crash or a failure interrupted.
//
// drovane-restore only appends to the base: before its first append it
// records how long each file was and what MSGINFO.BBS held, flushed with the
// directory; once every file is flushed it deletes the record, which is its
// commit. A record found later is rolled back: each file is cut to its
// recorded length and MSGINFO.BBS written back, which is the same however
// often it is done, so an interrupted roll-back is simply done again.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "base/restore_records.h"
#include "platform/operating_system.h"
#include "run/run_context.h"

namespace drovane {

// What the restore found before its first append.
struct RestoreStart {
  std::int64_t sizes[kRestoreFiles] = {};  // bytes of MSGHDR, MSGTXT, MSGIDX, MSGTOIDX.BBS
  std::int64_t info_bytes = 0;             // bytes of MSGINFO.BBS
  InfoRecord info{};                       // its first record (zeros past its end)
};

// The record's bytes for `start`, sealed by its digest; and back. Parse
// returns false for bytes that are not a whole record of this version.
RestoreRecord RestoreRecordOf(const RestoreStart& start);
bool ParseRestoreRecord(const RestoreRecord& record, RestoreStart* start);

// What stands in msg_path.
enum class RestoreRecordState : std::uint8_t {
  kNone,         // no record: no restore was interrupted
  kNotBegun,     // a record cut short: nothing was appended yet
  kInterrupted,  // a whole record: the restore is to be rolled back
};
// Reads the record at `path` without changing it; 0 or the error number.
int InspectRestoreRecord(platform::OperatingSystem& system, const std::string& path, RestoreRecordState* state,
                         RestoreStart* start = nullptr);

// Writes the record into msg_path and makes it and its name durable.
void WriteRestoreRecord(const RunContext& run, const RestoreStart& start);
// Deletes it and makes the deletion durable: the commit of a restore.
void DeleteRestoreRecord(const RunContext& run);

// The line said when an interrupted restore is rolled back.
inline constexpr char kRestoreRolledBack[] = "An interrupted restore was rolled back";

// Rolls back a restore that the record in msg_path says was interrupted,
// with the directory locked by the caller and before it holds the files;
// a record cut short is deleted. Says and logs kRestoreRolledBack. Called at
// the start of every job of drovane and of drovane-restore.
void RollBackInterruptedRestore(const RunContext& run);

}  // namespace drovane
