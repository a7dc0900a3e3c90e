// The header scan: decides which messages survive a pack.
#pragma once

#include <cstdint>

#include "arrays/large_bit_set.h"
#include "run/failure.h"

namespace drovane {

// One bit per MSGTXT.BBS record, set when a survivor's text holds it.
extern LargeBitSet Kbit;
// Text records of the survivors (the size of the new text file).
extern std::uint32_t Totalblocks;
// Records of MSGTXT.BBS when the scan measured it.
extern std::int32_t Size;
// Headers dropped.
extern std::uint32_t Counter5;

class CheckedFile;

// Most survivors a pack can number (message numbers are signed 16-bit).
inline constexpr std::int64_t kMaxSurvivors = 32767;

// The number of the last of the `records` headers of an open header file
// (0 when there are none), read with the caller's place for a failure; the
// file's position is left after it.
std::int16_t LastHeaderNumber(CheckedFile& Hdr, std::int64_t records, Location where);

// Normal mode: writes the marked copy MSGHDR.TMP.
void Scan_hdr();
// Write-in-place mode: writes the marks back into MSGHDR.BBS.
void Scan_hdr_writeinplace();

// Both scans leave StorNewNum entry k with the k-th survivor's old and new
// number and, as its StartRec, the place its first text record takes in
// the compacted text file (the kept records of MSGTXT.BBS before it), which
// is right whatever order the texts lie in. When nothing is dropped they end
// the run ("No Messages to Pack", exit code 0); with more than kMaxSurvivors
// survivors they fail with 201 before any later pass runs.

}  // namespace drovane
