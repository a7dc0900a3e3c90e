// The write-in-place pack, run on the live files of the base, and the
// finishing of one that was interrupted.
#pragma once

#include "run/pack_run.h"
#include "run/run_context.h"

namespace drovane {

// Packs the base without a second copy of it. The scan decides and writes
// nothing; what the pack will need is checked before its first write; the
// progress record DROVANE.WIP is on disk before the base is first touched
// and goes when the pack is complete. Stop signals wait for a safe point
// from the first write on. False when the scan found nothing to pack.
bool PackInPlace(PackRun& pack);

// Finishes a write-in-place pack that an earlier run left interrupted (a
// DROVANE.WIP in msg_path) with that pack's own switches, byte for byte as
// it would have ended, then says so ("■ Finished an interrupted
// write-in-place pack", logged). Does nothing when there is no record.
void FinishInterruptedInPlacePack(const RunContext& run);

}  // namespace drovane
