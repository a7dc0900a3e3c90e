// The two jobs a run can do. Each ends the run and returns its exit code.
#pragma once

#include "run/run_context.h"

namespace drovane {

// -I: rebuilds MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from MSGHDR.BBS.
int ReindexJob(const RunContext& run);
// -P: packs the base, in the normal or the write-in-place mode; creates the
// pack's state (PackRun) and hands it to each phase.
int PackJob(const RunContext& run);

}  // namespace drovane
