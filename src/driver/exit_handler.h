// The exit handler: the one place a run-time failure is reported.
#pragma once

#include "run/failure.h"
#include "run/run_context.h"

namespace drovane {

// Reports `failure` in one line on standard error (the file it names, the
// error's text and number), on standard output with the directories of the
// run, and in the log when it is open (with -LOG; the entry closes it after) or
// else in error.log, and returns the exit code. A failure while writing
// error.log replaces the first one: it gets its own line on standard error,
// and its code is returned instead.
int ReportFailure(const RunContext& run, const RunFailure& failure);

}  // namespace drovane
