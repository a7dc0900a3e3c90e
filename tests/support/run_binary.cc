/*
 * Prepares runs of the two test binaries and renders their results as text, while RunProgram does
 * the actual starting. The overloads taking a Layout get their options from OptionsFor and pass
 * them to the overloads taking RunOptions, which choose the binary. RunProgram then calls
 * ProgramEnvironment for the variables the child receives.
 */
#include "support/run_binary.h"

#include <cstdio>
#include <cstdlib>

#include "support/run_binary_system.h"

namespace drovane::fixture {
namespace {

// Variables the clean environment keeps from the test process: the search
// path, and the sanitizers' options so a sanitized build runs as configured.
// On Windows also the system directory, without which parts of the system
// a program loads do not find their files.
constexpr const char* kKeptVariables[] = {
    "PATH",       "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
#ifdef _WIN32
    "SystemRoot",
#endif
};

}  // namespace

std::string Escaped(const std::string& bytes) {
  std::string out;
  // Unsigned, because a negative char would be sign-extended for %02X; byte 0xFE gives \xFE.
  for (unsigned char c : bytes) {
    // A carriage return is escaped too, so "\r\n" shows as \x0D before the line break.
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  // Tested first: on POSIX a timeout kills with SIGKILL, so signaled is normally set as well.
  if (result.timed_out) {
    os << "timed out and killed";
  } else if (result.signaled) {
    os << "killed by signal " << result.signal;
  } else {
    os << "exit code " << result.exit_code;
  }
  return os << "\n--- stdout ---\n" << Escaped(result.out) << "\n--- stderr ---\n" << Escaped(result.err) << "\n";
}

std::map<std::string, std::string> ProgramEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (const char* name : kKeptVariables) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Only an absent PATH gets the default; one set to an empty string is kept.
  if (env.find("PATH") == env.end()) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& [name, value] : options.env) env[name] = value;
  return env;
}

RunResult RunDrovane(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(DROVANE_BINARY, args, options);
}

RunResult RunFaultyDrovane(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(DROVANE_FAULTY_BINARY, args, options);
}

RunOptions OptionsFor(const Layout& layout, const std::map<std::string, std::string>& extra_env) {
  RunOptions options;
  options.env = layout.Env();
  // Assignment lets extra_env replace a variable the layout already set, MORVA included.
  for (const auto& [name, value] : extra_env) options.env[name] = value;
  options.cwd = layout.work_dir;
  return options;
}

RunResult RunDrovane(const Layout& layout, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extra_env) {
  return RunDrovane(args, OptionsFor(layout, extra_env));
}

RunResult RunFaultyDrovane(const Layout& layout, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extra_env) {
  return RunFaultyDrovane(args, OptionsFor(layout, extra_env));
}

}  // namespace drovane::fixture
