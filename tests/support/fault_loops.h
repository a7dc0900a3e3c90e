// Shared machinery of the fault loops: runs of the faulty build under a
// plan, the operation trace of a clean run, the message base as the loops
// compare it, the replacement journal finished in this process, and a loop
// over operation indexes spread over threads.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "platform/fault_injection.h"
#include "rebuild/replacement.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "support/board_copy.h"
#include "support/directory_snapshot.h"
#include "support/run_binary.h"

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

// A run of the faulty build under `plan` ("" for none).
inline fx::RunResult RunPlan(const fx::Layout& board, const std::vector<std::string>& args, const std::string& plan,
                             std::map<std::string, std::string> env = {}) {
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
  RunContext run;
  run.settings.MsgPath = board.msg_dir.string() + "/";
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

// Every k-th operation index; k is DROVANE_FAULT_STRIDE, by default 1 (in a
// sanitizer build 3, as each run there is several times slower).
inline std::int64_t LoopStride() {
  if (const char* value = std::getenv("DROVANE_FAULT_STRIDE"); value != nullptr && std::atoi(value) > 0) {
    return std::atoi(value);
  }
#if defined(__SANITIZE_ADDRESS__)
  return 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return 3;
#endif
#endif
  return 1;
}

// Calls `check` for the operation indexes 1..count (every LoopStride-th,
// the last always included) on as many threads as the machine has. Each
// call returns a description of what went wrong, or nothing. Returns how
// many indexes were run; the failures become test failures.
inline std::int64_t ForEachOperation(std::int64_t count,
                                     const std::function<std::optional<std::string>(std::int64_t)>& check) {
  std::vector<std::int64_t> indexes;
  const std::int64_t stride = LoopStride();
  for (std::int64_t n = 1; n <= count; n += stride) indexes.push_back(n);
  if (!indexes.empty() && indexes.back() != count) indexes.push_back(count);
  std::vector<std::optional<std::string>> failures(indexes.size());
  std::atomic<std::size_t> next{0};
  const unsigned threads = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < indexes.size(); i = next++) {
        try {
          failures[i] = check(indexes[i]);
        } catch (const std::exception& e) {
          failures[i] = std::string("exception: ") + e.what();
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  int reported = 0;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (!failures[i]) continue;
    if (++reported > 12) {
      ADD_FAILURE() << "... and more failing operations";
      break;
    }
    ADD_FAILURE() << "at operation " << indexes[i] << ": " << *failures[i];
  }
  return static_cast<std::int64_t>(indexes.size());
}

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
