// Runs drovane in the test's own process, on the operating system of the
// tests (faulty_system.h): no program start, and a crash at any operation
// costs no process.
//
//   const fx::RunResult run = fx::RunInProcess(board, {"-P", "-R"}, "crash:40");
//   EXPECT_TRUE(run.Exited(fx::kCrashExitCode)) << run;
//
// The run sees the board as a run of the program would: MORVA its system
// directory, its work directory as the current one, the environment `env`
// besides, and standard output and error captured. The plan and the
// DROVANE_FAULT_* variables of `env` mean what they mean to the test
// program. A crashed run ends with kCrashExitCode, and only what it wrote
// before the crash (less what the plan's power cut loses) is on disk; a stop
// signal the run does not hold ends it as a kill would (`signaled`). Runs on
// several threads at once do not meet.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board_builder/board_builder.h"
#include "support/faulty_system.h"
#include "support/run_binary.h"

namespace drovane::fixture {

// `plan` as DROVANE_FAULT gives it ("" for none).
RunResult RunInProcess(const Layout& board, const std::vector<std::string>& args, const std::string& plan = {},
                       const std::map<std::string, std::string>& env = {});

// The same with the options of the tests' operating system given whole.
RunResult RunInProcess(const std::vector<std::string>& args, FaultOptions options);

// Another program run the same way: `program` takes the system and the
// argument vector (its name first) and returns the exit code.
using InProcessProgram = std::function<int(platform::OperatingSystem&, int, char**)>;
RunResult RunProgramInProcess(const InProcessProgram& program, const char* name, const Layout& board,
                              const std::vector<std::string>& args, const std::string& plan = {},
                              const std::map<std::string, std::string>& env = {});

}  // namespace drovane::fixture
