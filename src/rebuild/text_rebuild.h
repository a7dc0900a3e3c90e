// The text rebuild: keeps the text records of the survivors.
#pragma once

#include <cstdint>

namespace drovane {

// Records of MSGTXT.BBS dropped by the last text rebuild.
extern std::uint32_t Blocksdeleted;

// Copies the kept records of MSGTXT.BBS into MSGTXT.TMP.
void Rebuild_msgtxt();
// Compacts MSGTXT.BBS where it lies and cuts it after the last kept record.
void Rebuild_msgtxt_writeinplace();

}  // namespace drovane
