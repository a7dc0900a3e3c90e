#include "support/run_in_process.h"

#include <cstdlib>
#include <utility>

#include "driver/startup.h"
#include "platform/host_system.h"
#include "run/console.h"
#include "run/run_context.h"

namespace drovane::fixture {

namespace {

std::string Value(const std::map<std::string, std::string>& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

FaultOptions OptionsFor(const Layout& board, const std::string& plan, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> environment = board.Env();
  for (const auto& [name, value] : env) environment[name] = value;
  FaultOptions options;
  if (!plan.empty() && !ParseFaultPlan(plan, &options.plan, Value(environment, "DROVANE_FAULT_SAVE"),
                                       Value(environment, "DROVANE_FAULT_PAUSE"))) {
    options.plan = FaultPlan{};
  }
  options.trace_file = Value(environment, "DROVANE_FAULT_TRACE");
  if (const std::string most = Value(environment, "DROVANE_FAULT_FREE_SPACE"); !most.empty()) {
    options.most_free_space = std::strtoll(most.c_str(), nullptr, 10);
  }
  if (const std::string step = Value(environment, "DROVANE_FAULT_CLOCK_STEP"); !step.empty()) {
    options.clock_step = std::strtod(step.c_str(), nullptr);
  }
  options.environment = std::move(environment);
  options.working_directory = board.work_dir.string();
  return options;
}

// The options of a run in this process: a crash refuses what follows, and
// the stop signals are simulated.
FaultOptions InProcess(FaultOptions options) {
  options.crash_end = FaultOptions::CrashEnd::kRefuseTheRest;
  options.simulated_signals = true;
  return options;
}

RunResult RunProgram(const InProcessProgram& program, const char* name, const std::vector<std::string>& args,
                     FaultySystem& system) {
  std::vector<std::string> words = {name};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  RunResult result;
  CaptureOutput(true);
  result.exit_code = program(system, static_cast<int>(words.size()), argv.data());
  system.EndOfRun();
  if (system.KilledBySignal() != 0) {
    // As the system tells it: on Windows a signal left to its default
    // action ends the process with exit code 3, and no signal is reported.
#ifdef _WIN32
    result.exit_code = 3;
#else
    result.signaled = true;
    result.signal = system.KilledBySignal();
    result.exit_code = -1;
#endif
  } else if (system.Crashed()) {
    result.exit_code = kCrashExitCode;
  }
  result.out = TakeCapturedOutput();
  result.err = TakeCapturedDiagnostics();
  CaptureOutput(false);
  return result;
}

}  // namespace

RunResult RunInProcess(const Layout& board, const std::vector<std::string>& args, const std::string& plan,
                       const std::map<std::string, std::string>& env) {
  return RunInProcess(args, OptionsFor(board, plan, env));
}

RunResult RunInProcess(const std::vector<std::string>& args, FaultOptions options) {
  platform::HostSystem host;
  FaultySystem system(host, InProcess(std::move(options)));
  // The context outlives the end of the run, as a program's does.
  RunContext run;
  run.system = &system;
  const auto drovane = [&run](platform::OperatingSystem&, int argc, char** argv) {
    return RunDrovane(run, argc, argv);
  };
  return RunProgram(drovane, "drovane", args, system);
}

RunResult RunProgramInProcess(const InProcessProgram& program, const char* name, const Layout& board,
                              const std::vector<std::string>& args, const std::string& plan,
                              const std::map<std::string, std::string>& env) {
  platform::HostSystem host;
  FaultySystem system(host, InProcess(OptionsFor(board, plan, env)));
  return RunProgram(program, name, args, system);
}

}  // namespace drovane::fixture
