// The write-in-place pack, run on the live files of the base: its sequence
// from the scan to the deletion of its progress record.
#pragma once

#include "arrays/large_bit_set.h"
#include "run/pack_run.h"

namespace drovane {

class InPlaceProgress;

// Packs the base without a second copy of it. The scan decides and writes
// nothing; what the pack will need is checked before its first write
// (CheckBeforeFirstWrite); the progress record DROVANE.WIP is on disk
// before the base is first touched and goes when the pack is complete.
// Stop signals wait for a safe point from the first write on. The pack's
// numbering and sharing are taken from its scan. False when the scan found
// nothing to pack; more survivors than a pack can number fail the run.
bool PackInPlace(PackRun& pack);

// The phases from the checkpoint in force of `progress` on, the caller
// holding stop signals; then the record is deleted and the signals let go.
// Both the pack and the finishing of an interrupted one end here. Each
// phase reads the plan's survivor table; the text phase also `kept_text`,
// one bit per kept record of the plan's text, which it frees.
void RunInPlacePhases(const PackRun& pack, InPlaceProgress& progress, LargeBitSet& kept_text);

}  // namespace drovane
