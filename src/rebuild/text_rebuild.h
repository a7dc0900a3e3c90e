// The text rebuild: keeps the text records of the survivors, as the scan's
// tables (pack_run.h) mark them.
#pragma once

#include "run/pack_run.h"

namespace drovane {

// Copies the kept records of MSGTXT.BBS into MSGTXT.TMP and counts the
// records it drops.
void RebuildText(PackRun& pack);
class InPlaceProgress;

// Compacts MSGTXT.BBS where it lies and cuts it after the last kept record,
// from the checkpoint in force of `progress` on; the next checkpoint starts
// the header phase.
void CompactTextInPlace(PackRun& pack, InPlaceProgress& progress);

}  // namespace drovane
