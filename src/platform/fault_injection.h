// Fault points of the operating-system layer.
//
// Every file operation of the layer passes through CheckFault first. In a
// build for tests (DROVANE_FAULT_INJECTION defined) a plan can make the
// n-th operation fail with a chosen error number, once or from then on, or
// end the process there as a crash would. The production build compiles
// the check away.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_numbers.h"

namespace drovane::platform {

#ifdef DROVANE_FAULT_INJECTION

struct FaultPlan {
  enum class Mode { kNone, kFailOnce, kFailFrom, kCrash };
  Mode mode = Mode::kNone;
  std::int64_t at = 0;  // 1-based operation index
  int error = 0;        // error number to report
};

// Installs a plan (and resets the operation count).
void SetFaultPlan(const FaultPlan& plan);
// Reads a plan from the environment variable DROVANE_FAULT:
// "fail-once:N:ERR", "fail-from:N:ERR" or "crash:N".
void LoadFaultPlanFromEnvironment();
// Operations counted so far.
std::int64_t FaultOperationCount();

// Called at every file operation; returns 0 or the error number to inject.
int CheckFault(OpKind op, const std::string& path);

// Durability tracking for crash simulation: the layer reports writes and
// flushes so that a simulated crash can drop what was not flushed.
void NoteWrite(const std::string& host_path);
void NoteCreate(const std::string& host_path);
void NoteSync(const std::string& host_path);

#else

inline int CheckFault(OpKind, const std::string&) { return 0; }
inline void NoteWrite(const std::string&) {}
inline void NoteCreate(const std::string&) {}
inline void NoteSync(const std::string&) {}

#endif

}  // namespace drovane::platform
