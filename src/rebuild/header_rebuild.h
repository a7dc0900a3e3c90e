// The header and index rebuild: compacts the marked header file and writes
// the index, name and summary files for the survivors.
#pragma once

#include <array>
#include <cstdint>

#include "base/records.h"

namespace drovane {

// Dropped headers per board (entries 1..200); entry 201 counts invalid
// boards. 32-bit: a header file may hold more than 65535 records.
extern std::array<std::uint32_t, MaxMsgAreas + 2> Board_deleted;
// Lowest and highest surviving message number (0: not yet set), as
// unsigned 16-bit values.
extern std::uint16_t LowNumber;
extern std::uint16_t HighNumber;

// Normal mode: over MSGHDR.TMP, writing MSGIDX.TMP, MSGTOIDX.TMP, MSGINFO.TMP.
void Rebuild_hdr();
// Write-in-place mode: over MSGHDR.BBS, writing the .BBS index files.
void Rebuild_hdr_writeinplace();

}  // namespace drovane
