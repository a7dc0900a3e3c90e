// The finishing of a write-in-place pack that an earlier run left
// interrupted, at the start of every job.
#pragma once

#include "run/run_context.h"

namespace drovane {

// Finishes a write-in-place pack that an earlier run left interrupted (a
// DROVANE.WIP in msg_path) with that pack's own switches, byte for byte as
// it would have ended, then says so ("■ Finished an interrupted
// write-in-place pack", logged). Does nothing when there is no record.
void FinishInterruptedInPlacePack(const RunContext& run);

}  // namespace drovane
