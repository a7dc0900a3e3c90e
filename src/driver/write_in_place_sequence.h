// The phases of a write-in-place pack, run on the live files of the base.
#pragma once

#include "run/pack_run.h"

namespace drovane {

// Packs the base without a second copy of it. The user files are checked
// first, so that a pack that could not update them stops before the scan
// writes its first mark.
void Writeinplace_sequence(PackRun& pack);

}  // namespace drovane
