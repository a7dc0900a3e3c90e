// The entry of a run: start-up, the choice of job and the exit handler.
#pragma once

#include "run/run_context.h"

namespace drovane {

// Runs the program in `run` (a fresh context: main's, or a test's) and
// returns its exit code.
int RunDrovane(RunContext& run, int argc, char** argv);

}  // namespace drovane
