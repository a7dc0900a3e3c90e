// The header scan: decides which messages survive a pack.
#pragma once

#include <cstdint>

#include "arrays/large_bit_set.h"

namespace drovane {

// One bit per MSGTXT.BBS record, set when a survivor's text holds it.
extern LargeBitSet Kbit;
// Text records of the survivors (the size of the new text file).
extern std::uint32_t Totalblocks;
// Records of MSGTXT.BBS when the scan measured it.
extern std::int32_t Size;
// Headers dropped.
extern std::uint32_t Counter5;

// Normal mode: writes the marked copy MSGHDR.TMP.
void Scan_hdr();
// Write-in-place mode: writes the marks back into MSGHDR.BBS.
void Scan_hdr_writeinplace();

}  // namespace drovane
