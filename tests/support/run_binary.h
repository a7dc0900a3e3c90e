// Runs a program as the end-to-end tests need it: a clean environment, a
// chosen current directory, no controlling terminal (on Windows no
// console), stdin from /dev/null (NUL), stdout and stderr captured apart,
// and a timeout that kills it (on Windows the program's whole job).
//
//   fx::TempDir dir;  // support/temp_dir.h
//   const fx::Layout base = fx::Build(description, dir.path());
//   const fx::RunResult run = fx::RunDrovane(base, {"-P", "-R"});
//   EXPECT_TRUE(run.Exited(0)) << run;
//   EXPECT_NE(run.out.find("\xFE Packing Complete"), std::string::npos);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board_builder/board_builder.h"

namespace drovane::fixture {

struct RunOptions {
  // Added to the clean environment, which holds only PATH and the
  // sanitizers' option variables of the test process.
  std::map<std::string, std::string> env{};
  std::filesystem::path cwd{};  // empty: the test process's own
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  // Standard descriptors (0, 1, 2) the program starts with closed, as a
  // shell's ">&-" leaves them; what it would have written there is lost.
  // POSIX only: the Windows runner refuses a run that asks for it.
  std::vector<int> closed_descriptors{};
  // Limits the program starts under, as `ulimit -n` and `ulimit -f` set
  // them: the descriptors it may have open, and the bytes up to which it
  // may write a file (0: as the test process has it). A run under a limit
  // starts with its standard descriptors alone, so that what it inherits
  // does not count against the limit. POSIX only: the Windows runner
  // refuses a run that asks for one.
  std::uint64_t open_files_limit = 0;
  std::uint64_t file_bytes_limit = 0;
};

// On Windows there are no signals: `signaled` stays false, a program that
// crashed exits with its NTSTATUS as the exit code (0xC0000005 read as an
// int, so negative), and one killed at the timeout has `timed_out` and
// exit code -1.
struct RunResult {
  int exit_code = -1;     // the exit status when the program exited
  bool signaled = false;  // killed by a signal (`signal`), a timeout included
  int signal = 0;
  bool timed_out = false;
  std::string out;  // stdout bytes
  std::string err;  // stderr bytes

  bool Exited(int code) const { return !signaled && exit_code == code; }
};

// For gtest messages: how the run ended, then both streams.
std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Bytes for a test message: printable ASCII and line ends as they are, every
// other byte as \xNN.
std::string Escaped(const std::string& bytes);

// Starts `program` with `args` (argv[0] is the program). Throws
// std::runtime_error when it cannot be started at all. On Windows a bare
// file name ("drovane.exe") is the program beside the test executable,
// where the build puts them all (the build's own paths are the host's).
RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// The tool, and its build with the fault points live.
RunResult RunDrovane(const std::vector<std::string>& args, const RunOptions& options = {});
RunResult RunFaultyDrovane(const std::vector<std::string>& args, const RunOptions& options = {});

// The options of a run against a built board: MORVA = its system directory,
// the current directory its work directory, plus `extra_env`.
RunOptions OptionsFor(const Layout& layout, const std::map<std::string, std::string>& extra_env = {});
RunResult RunDrovane(const Layout& layout, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extra_env = {});
RunResult RunFaultyDrovane(const Layout& layout, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& extra_env = {});

}  // namespace drovane::fixture
