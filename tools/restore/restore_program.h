// drovane-restore: puts messages of a kept base (DROVANE.BAK, or another
// base directory) back into the live base as new messages, on the
// operating system the program hands in (the host's, or a test's).
#pragma once

#include "platform/operating_system.h"

namespace drovane::restore {

// Runs the command line `argv`; returns the exit code.
int RunRestoreProgram(platform::OperatingSystem& system, int argc, char* const* argv);

}  // namespace drovane::restore
