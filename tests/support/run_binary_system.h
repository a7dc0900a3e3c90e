// What the runner's two halves share: the shared part (run_binary.cc)
// assembles the environment, each system's twin (run_binary_posix.cc,
// run_binary_win32.cc) starts the program with it.
#pragma once

#include <map>
#include <string>

#include "support/run_binary.h"

namespace drovane::fixture {

// The clean environment of a run: the variables kept from the test process
// and the default search path when it has none, then `options.env` over
// them. Sorted by name.
std::map<std::string, std::string> ProgramEnvironment(const RunOptions& options);

}  // namespace drovane::fixture
