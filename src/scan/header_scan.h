// The header scan: decides which messages survive a pack.
#pragma once

#include <cstdint>

#include "run/failure.h"
#include "run/pack_run.h"
#include "scan/scan_result.h"
#include "scan/survivor_table.h"

namespace drovane {

class CheckedFile;

// The last line of a dry run.
inline constexpr char kDryRunDone[] = "Dry run: nothing was changed";

// The word for a reason in a preview of what a pack would drop.
const char* DropReasonName(DropReason reason);

// The number of the last of the `records` headers of an open header file
// (0 when there are none), read with the caller's place for a failure; the
// file's position is left after it.
std::int16_t LastHeaderNumber(CheckedFile& hdr_file, std::int64_t records, Location where);

// Whether the scan left survivors for the pack to go on with: false when
// there is nothing to pack; with too many survivors (kTooManySurvivors) it
// says how many and fails with 201.
bool SurvivorsToPack(const ScanResult& scan);

// The line a pack with nothing to drop ends with.
inline constexpr char kNothingToPackLine[] = "No Messages to Pack";

// Normal mode: writes nothing; the header rebuild keeps the result's
// survivors from MSGHDR.BBS itself, which the job holds unchanged.
ScanResult ScanHeaders(const PackRun& pack, bool list_dropped = false);
// Write-in-place mode: writes nothing; the result's survivors become the
// plan of the pack's progress record, which must be on disk before the
// base is first written.
ScanResult ScanHeadersInPlace(const PackRun& pack, bool list_dropped = false);

// Both scans read the pack's decisions and return what they decided
// (scan_result.h): the survivor table, survivor k with its old and new
// number and, as its new start, the place its first text record takes in
// the compacted text file (the kept records of MSGTXT.BBS before it), which
// is right whatever order the texts lie in; the kept text records; the
// counts; with `list_dropped` every dropped header. With -DEL they load the
// purge rules first. When nothing is dropped (kNothingToPack) or more than
// kMaxSurvivors would remain (kTooManySurvivors) they leave no copy, the
// result holds the counts only, and the caller ends the run.

}  // namespace drovane
