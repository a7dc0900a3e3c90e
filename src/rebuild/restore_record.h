// The record of a restore in progress, DROVANE.RST (base/restore_records.h),
// and the roll-back of one that a crash or a failure interrupted.
//
// drovane-restore only appends to the base, and the board may post after
// an interruption and before the next run rolls the restore back. So
// before its first append the restore records, flushed with the directory,
// what the files measured, what each will measure once it is done,
// MSGINFO.BBS before and after, and every header it will append. It then
// writes, each file flushed before the next is touched:
//
//   1. MSGINFO.BBS, which takes the restore's numbers: a post the board
//      makes after an interruption is numbered above them, so the numbers
//      of the header file still rise and none is used twice;
//   2. MSGTXT.BBS, so that a header on disk never points past the text;
//   3. MSGHDR.BBS, then MSGIDX.BBS and MSGTOIDX.BBS, a record per header;
//
// and deletes the record, which is its commit.
//
// A record found later is rolled back with every file held. When nothing
// but the restore wrote (no file past its planned end, every whole header
// after the old end one the restore planned there, MSGINFO.BBS as before or
// as planned), each file is cut to its old length and MSGINFO.BBS written
// back. Else the board posted since, and nothing is cut: each appended
// header that is exactly one the restore planned is marked deleted (the
// next pack drops it and its text), every other byte stays, and the index
// rebuild makes MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS agree with the
// headers. Either way the roll-back is the same however often it is done,
// so an interrupted one is simply done again. A version 1 record, which
// knows only the old lengths, is cut back.
#pragma once

#include <cstdint>
#include <vector>

#include "base/records.h"
#include "base/restore_records.h"
#include "platform/operating_system.h"
#include "run/run_context.h"

namespace drovane {

// What the restore found before its first append and what it will leave.
struct RestoreStart {
  int version = 2;
  std::int64_t sizes[kRestoreFiles] = {};  // bytes of MSGHDR, MSGTXT, MSGIDX, MSGTOIDX.BBS
  std::int64_t info_bytes = 0;             // bytes of MSGINFO.BBS
  InfoRecord info{};                       // its first record (zeros past its end)
  // Version 2 only: the same once the restore is done, and the headers it
  // appends from sizes[0] on.
  std::int64_t after[kRestoreFiles] = {};
  std::int64_t info_bytes_after = 0;
  InfoRecord info_after{};
  std::vector<HdrRecord> headers;
};

// What stands in the base when a record is found: the lengths of the four
// files, the whole headers from the restore's first place on (one past
// those it planned is enough to tell), and MSGINFO.BBS.
struct RestoreFound {
  std::int64_t sizes[kRestoreFiles] = {};
  std::vector<HdrRecord> appended;
  std::int64_t info_bytes = 0;
  InfoRecord info{};  // its first bytes, zeros past its end
};
// The place in MSGHDR.BBS of the first header the restore appends.
inline std::int64_t FirstRestoredHeader(const RestoreStart& start) {
  return start.sizes[0] / static_cast<std::int64_t>(kHdrSize);
}
// True when what `found` holds past the old ends is the restore's alone: no
// file past its planned end, every appended header the one planned for its
// place, MSGINFO.BBS as before or as planned. A version 1 record cannot
// tell, and is taken as the restore's alone.
bool OnlyTheRestoreWrote(const RestoreStart& start, const RestoreFound& found);

// The record's bytes for `start` in its version, sealed by its digest; and
// back. Parse returns false for bytes that are not a whole record.
std::vector<std::uint8_t> RestoreRecordBytes(const RestoreStart& start);
bool ParseRestoreRecord(const std::vector<std::uint8_t>& bytes, RestoreStart* start);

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

// The lines said when an interrupted restore is rolled back: cut back, or
// undone around the posts the board made since.
inline constexpr char kRestoreRolledBack[] = "An interrupted restore was rolled back";
inline constexpr char kRestoreRolledBackPostsKept[] =
    "An interrupted restore was rolled back, the posts made since kept";

// Who holds the base files while a roll-back runs.
enum class RestoreFiles : std::uint8_t {
  kTake,          // the roll-back holds them itself (at the start of a job)
  kHeldByCaller,  // the restore that failed holds them still
};

// Rolls back a restore that the record in msg_path says was interrupted,
// with the directory locked by the caller; a record cut short is deleted.
// Says and logs which roll-back it was. Called at the start of every job
// of drovane and of drovane-restore, before the job holds the files.
void RollBackInterruptedRestore(const RunContext& run, RestoreFiles files = RestoreFiles::kTake);

}  // namespace drovane
