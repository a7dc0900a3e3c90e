// The text rebuild: keeps the text records of the survivors, as the scan
// marks them.
#pragma once

#include <cstdint>

#include "arrays/large_bit_set.h"
#include "rebuild/rebuild_counts.h"
#include "run/pack_run.h"
#include "scan/scan_result.h"

namespace drovane {

// Copies the records of MSGTXT.BBS that the scan kept into MSGTXT.TMP;
// returns how many it dropped. The scan's bit set is freed when it is
// done: nothing later needs it. Every record is read; `taken`, when given,
// receives the digests of MSGTXT.BBS as read and of the copy as written.
std::uint32_t RebuildText(const PackRun& pack, ScanResult& scan, TakenDigests* taken = nullptr);
class InPlaceProgress;

// Compacts MSGTXT.BBS where it lies and cuts it after the last kept record
// (`kept_text`, one bit per record of the plan's text), from the checkpoint
// in force of `progress` on, and frees the bit set; the next checkpoint
// starts the header phase.
void CompactTextInPlace(const PackRun& pack, LargeBitSet& kept_text, InPlaceProgress& progress);

}  // namespace drovane
