// The exit handler: the one place a run-time failure is reported.
#pragma once

#include "run/failure.h"

namespace drovane {

// Reports `failure` on standard output and in the log (with -LOG) or in
// error.log, and returns the exit code. A failure while writing error.log
// replaces the first one; its code is returned instead.
int Error_handler(const RunFailure& failure);

}  // namespace drovane
