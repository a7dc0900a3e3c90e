// The header scan: decides which messages survive a pack.
#pragma once

#include <cstdint>

#include "run/failure.h"
#include "run/pack_run.h"

namespace drovane {

class CheckedFile;

// The last line of a dry run.
inline constexpr char kDryRunDone[] = "Dry run: nothing was changed";

// The word for a reason in a preview of what a pack would drop.
const char* DropReasonName(DropReason reason);

// Most survivors a pack can number (message numbers are signed 16-bit).
inline constexpr std::int64_t kMaxSurvivors = 32767;

// The number of the last of the `records` headers of an open header file
// (0 when there are none), read with the caller's place for a failure; the
// file's position is left after it.
std::int16_t LastHeaderNumber(CheckedFile& hdr_file, std::int64_t records, Location where);

// What the scan found.
enum class ScanOutcome : std::uint8_t {
  kSurvivors,      // headers to drop and survivors to pack
  kNothingToPack,  // no header to drop: the pack has nothing to do
};

// The line a pack with nothing to drop ends with.
inline constexpr char kNothingToPackLine[] = "No Messages to Pack";

// Normal mode: writes the marked copy MSGHDR.TMP.
ScanOutcome ScanHeaders(PackRun& pack);
// Write-in-place mode: writes nothing; the decisions are kept in the scan
// tables' in-place survivors for the pack's progress record, which must be
// on disk before the base is first written.
ScanOutcome ScanHeadersInPlace(PackRun& pack);

// Both scans fill the pack's scan tables (the kept text records, their
// count, the headers dropped) and leave renumbering entry k with the k-th
// survivor's old and new number and, as its StartRec, the place its first
// text record takes in the compacted text file (the kept records of
// MSGTXT.BBS before it), which is right whatever order the texts lie in.
// With -DEL they load the purge tables first. A last header that calls for
// renumbering turns the pack's renumber decision on. When nothing is
// dropped they say so (kNothingToPack) and leave no copy; with more than
// kMaxSurvivors survivors they fail with 201 before any later pass runs.

}  // namespace drovane
