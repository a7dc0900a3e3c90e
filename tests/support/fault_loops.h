// Shared machinery of the fault loops: runs of the faulty build under a
// plan, the operation trace of a clean run, the message base as the loops
// compare it, the replacement journal finished in this process, and a loop
// over operation indexes, all of them or a sample, spread over threads.
#pragma once

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "platform/host_system.h"
#include "rebuild/replacement.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "support/board_copy.h"
#include "support/directory_snapshot.h"
#include "support/faulty_system.h"
#include "support/host.h"
#include "support/run_binary.h"
#include "support/run_in_process.h"

namespace drovane::faults {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

inline std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A power cut (the crash, crash-dir and crash-save plans) is simulated on
// POSIX only: the Windows test build refuses those plans. There a loop that
// crashes the run at each operation kills the process instead (a kill keeps
// every write), and the tests of what a power cut loses skip.
#ifdef _WIN32
inline constexpr bool kPowerCutsSimulated = false;
#else
inline constexpr bool kPowerCutsSimulated = true;
#endif
inline constexpr const char* kNoPowerCuts =
    "power cuts are simulated on POSIX only (the Windows test build refuses them)";

inline bool IsPowerCut(const std::string& mode) {
  return mode == "crash" || mode == "crash-dir" || mode == "crash-save";
}

// `power_cut` where power cuts are simulated, else a kill.
inline std::string CrashMode(const std::string& power_cut) { return kPowerCutsSimulated ? power_cut : "kill"; }

// The message base directory as the loops compare it: by upper-case name,
// .TMP files left out (a failed pack may leave them; the next one recreates
// them).
inline fx::DirectorySnapshot ReadBase(const fx::Layout& board) {
  return fx::SnapshotOf(board.msg_dir, {.without_tmp = true, .upper_case_names = true});
}

inline std::vector<std::string> ReadLines(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run under `plan` ("" for none), in this process (support/run_in_process.h).
inline fx::RunResult RunPlan(const fx::Layout& board, const std::vector<std::string>& args, const std::string& plan,
                             const std::map<std::string, std::string>& env = {}) {
  return fx::RunInProcess(board, args, plan, env);
}

// The same run by the test program in a process of its own: for a run that
// another process must meet (its locks, its signals, its limits), and for
// the loops of real kills.
inline fx::RunResult RunPlanInProgram(const fx::Layout& board, const std::vector<std::string>& args,
                                      const std::string& plan, std::map<std::string, std::string> env = {}) {
  if (!plan.empty()) env["DROVANE_FAULT"] = plan;
  return fx::RunFaultyDrovane(board, args, env);
}

// The operations of a clean run, one "index kind path" line each.
inline std::vector<std::string> TraceOf(const fx::Layout& board, const std::vector<std::string>& args,
                                        fx::RunResult* result = nullptr) {
  const fs::path trace = board.root / "operations.trace";
  const fx::RunResult run = RunPlan(board, args, "", {{"DROVANE_FAULT_TRACE", trace.string()}});
  if (result != nullptr) *result = run;
  return ReadLines(trace);
}

inline std::string Operation(const std::vector<std::string>& trace, std::int64_t n) {
  return n >= 1 && n <= static_cast<std::int64_t>(trace.size()) ? trace[static_cast<std::size_t>(n - 1)]
                                                                : std::to_string(n) + " (beyond the trace)";
}

// Finishes an interrupted replacement the way every job starts, here in the
// test process. Returns 0 or the error number the finishing failed with.
inline int FinishJournal(const fx::Layout& board) {
  // A system of its own: a host system keeps the directory lock it took,
  // and the loops finish journals on many threads at once.
  platform::HostSystem host;
  RunContext run;
  run.system = &host;
  run.settings.msg_path = board.msg_dir.string() + "/";
  CaptureOutput(true);
  int code = 0;
  try {
    FinishInterruptedReplacement(run);
  } catch (const RunFailure& failure) {
    code = failure.Code();
  }
  CaptureOutput(false);
  return code;
}

// Which operation indexes a loop runs. By default every one. A sample
// (DROVANE_FAULT_SAMPLE=K or K:R, K > 1) runs about one in K: every index
// n with (n + R) % K == 0, and besides those the first operation of each
// kind on each kind of file the trace names and the last index, so that
// every system call the run makes, on live files, copies, journal, progress
// record, settings and log alike, still fails, or is crashed at, in every
// loop. Moving R from run to run (CI takes it from the commit)
// brings every index in over K runs. A sanitizer build, where each run is
// several times slower, samples one in 3 unless told otherwise.
struct LoopSample {
  std::int64_t share = 1;
  std::int64_t rotation = 0;
};

// A build with the sanitizers: its programs run several times slower, and
// their runtime opens files of its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

inline LoopSample SampleFromEnvironment() {
  LoopSample sample;
  if (kSanitizerBuild) sample.share = 3;
  if (const char* value = std::getenv("DROVANE_FAULT_SAMPLE"); value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long long share = std::strtoll(value, &end, 10);
    long long rotation = 0;
    if (*end == ':') rotation = std::strtoll(end + 1, &end, 10);
    if (share >= 1 && rotation >= 0 && *end == '\0') {
      sample.share = share;
      sample.rotation = rotation % share;
    } else {
      ADD_FAILURE() << "DROVANE_FAULT_SAMPLE=" << value << ": want K or K:R, K >= 1, R >= 0";
    }
  }
  return sample;
}

// What a trace line ("index kind path") says of the operation for the
// loops' samples, which keep one of each: its kind and the kind of its file,
// told by the name's extension (.BBS a live file, .TMP a copy, .JNL, .WIP,
// .DAT, .LOG), or the whole name where it has none (a directory).
inline std::string OperationKey(const std::string& line) {
  const auto kind = line.find(' ');
  if (kind == std::string::npos) return line;
  const auto path = line.find(' ', kind + 1);
  if (path == std::string::npos) return line.substr(kind + 1);
  const auto slash = line.find_last_of("/\\");
  const std::string name = Upper(line.substr(slash == std::string::npos || slash < path ? path + 1 : slash + 1));
  const auto dot = name.rfind('.');
  return line.substr(kind + 1, path - kind - 1) + " " + (dot == std::string::npos ? name : name.substr(dot));
}

// The indexes first..last that a loop over the operations of `trace` runs
// under `sample` (index n is the trace's line n; one past its end is the
// moment the run exits).
inline std::vector<std::int64_t> LoopPoints(const std::vector<std::string>& trace, std::int64_t first,
                                            std::int64_t last, const LoopSample& sample = SampleFromEnvironment()) {
  std::vector<std::int64_t> points;
  std::set<std::string> keys;
  for (std::int64_t n = first; n <= last; ++n) {
    const bool in_trace = n >= 1 && n <= static_cast<std::int64_t>(trace.size());
    const bool new_key = in_trace && keys.insert(OperationKey(trace[static_cast<std::size_t>(n - 1)])).second;
    if (sample.share <= 1 || (n + sample.rotation) % sample.share == 0 || new_key || n == last) points.push_back(n);
  }
  return points;
}

// The processors the loops may use: on Linux those the process's affinity
// allows (a run pinned to two of them works as a two-core machine does,
// where the C++ library would count them all), elsewhere the machine's.
inline unsigned UsableProcessors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

// Calls `check` for each of `points` on as many threads as the machine
// has. Each call returns a description of what went wrong, or nothing.
// Returns how many points were run; the failures become test failures.
inline std::int64_t ForEachPoint(const std::vector<std::int64_t>& points,
                                 const std::function<std::optional<std::string>(std::int64_t)>& check) {
  std::vector<std::optional<std::string>> failures(points.size());
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::max(2u, std::min(16u, UsableProcessors()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < points.size(); i = next++) {
        try {
          failures[i] = check(points[i]);
        } catch (const std::exception& e) {
          failures[i] = std::string("exception: ") + e.what();
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  int reported = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!failures[i]) continue;
    if (++reported > 12) {
      ADD_FAILURE() << "... and more failing operations";
      break;
    }
    ADD_FAILURE() << "at operation " << points[i] << ": " << *failures[i];
  }
  return static_cast<std::int64_t>(points.size());
}

// The loop over operations 1..count of `trace`, as LoopPoints picks them.
inline std::int64_t ForEachOperation(const std::vector<std::string>& trace, std::int64_t count,
                                     const std::function<std::optional<std::string>(std::int64_t)>& check) {
  return ForEachPoint(LoopPoints(trace, 1, count), check);
}

// The stop signals a run holds off until a safe point, and whether one
// ended a run. On Windows they are those the C runtime delivers (Ctrl+C,
// Ctrl+Break, and SIGTERM raised in the process), and a signal left to its
// default action ends the process with exit code 3: there is no "killed by
// a signal" to tell.
#ifdef _WIN32
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGBREAK};
inline bool EndedBy(const fx::RunResult& run, int) { return run.Exited(3); }
#else
inline constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
inline bool EndedBy(const fx::RunResult& run, int signal_number) { return run.signaled && run.signal == signal_number; }
#endif

// The error report a failed run prints for `error`.
inline bool ReportsError(const fx::RunResult& run, int error) {
  return run.out.find("\xFE ERROR DETECTED!") != std::string::npos &&
         run.out.find("\xFE ERROR NUMBER   :" + std::to_string(error) + "\r\n") != std::string::npos;
}

// Counts of what the loops exercised, printed at the end of the test
// program for the record.
inline void Tally(const std::string& what, std::int64_t points, const std::string& detail = "") {
  static std::mutex guard;
  std::lock_guard<std::mutex> lock(guard);
  std::printf("[ fault loop ] %s: %lld points%s\n", what.c_str(), static_cast<long long>(points), detail.c_str());
}

}  // namespace drovane::faults
