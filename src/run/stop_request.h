// How a run ends on a stop signal that platform::HoldStopSignals held off.
// The jobs look for one only at points where ending the run leaves the
// base whole: as it was, or for the next run to carry on from.
#pragma once

#include <string_view>

#include "run/run_context.h"

namespace drovane {

// The line of a normal pack stopped before its journal: the copies it made
// are removed as the run unwinds and the live base is as it was.
inline constexpr std::string_view kStoppedNothingReplaced = "Stopped: nothing was replaced";

// When a stop signal came since HoldStopSignals, ends the run here: `line`
// as a status line and in the log, the run time logged, and 128 + the
// signal's number as the exit code (EndRun, so that every open file is
// closed on the way). Otherwise returns at once; cheap enough for every
// block of a copy loop.
void StopIfAsked(const RunContext& run, std::string_view line);

}  // namespace drovane
