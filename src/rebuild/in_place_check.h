// What a write-in-place pack can know it lacks before it writes, checked
// before the pack's first write and again before an interrupted one is
// finished: a pack stopped half-way by a limit would stop at the same place
// in every later run, the board running on a half-packed base meanwhile.
#pragma once

#include <array>
#include <cstdint>

#include "base/records.h"
#include "rebuild/in_place_progress.h"
#include "run/pack_run.h"
#include "run/run_context.h"

namespace drovane {

// The space of the progress record of `plan`, the space LASTREAD.BBS grows
// by when it is padded to one record per user, room on the log's disk for
// what the pack will log, and the open-file and file-size limits of the
// process. A failure here leaves the base as it was. Returns the size of
// the redo areas. `dropped_per_board` is the scan's count of the headers it
// dropped, for the lines the header phase will log.
std::int64_t CheckBeforeFirstWrite(const PackRun& pack, const InPlacePlan& plan,
                                   const std::array<std::uint32_t, kBoardCount + 2>& dropped_per_board);

// The open-file and file-size limits of the process for finishing the
// pack of `progress` (open already) with `decisions`, as the record's plan
// made them.
void CheckBeforeFinishing(const RunContext& run, const PackDecisions& decisions, const InPlaceProgress& progress);

}  // namespace drovane
