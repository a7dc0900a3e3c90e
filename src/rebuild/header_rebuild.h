// The header and index rebuild: compacts the marked header file and writes
// the index, name and summary files for the survivors.
#pragma once

#include <array>
#include <cstdint>

#include "base/records.h"

namespace drovane {

// Dropped headers per board; entry 201 counts invalid boards.
extern std::array<std::uint16_t, MaxMsgAreas + 2> Board_deleted;
// Lowest and highest message number seen (0: not yet set), shared with the
// index rebuild.
extern std::uint16_t LowNumber;
extern std::uint16_t HighNumber;

// Normal mode: over MSGHDR.TMP, writing MSGIDX.TMP, MSGTOIDX.TMP, MSGINFO.TMP.
void Rebuild_hdr();
// Write-in-place mode: over MSGHDR.BBS, writing the .BBS index files.
void Rebuild_hdr_writeinplace();

}  // namespace drovane
