// drovane-check's command line and its commands, on the operating system
// the program hands in (the host's, or a test's).
#pragma once

#include "platform/operating_system.h"

namespace drovane::check {

// Runs the command `argv` names; returns the exit code.
int RunCheckProgram(platform::OperatingSystem& system, int argc, char* const* argv);

}  // namespace drovane::check
