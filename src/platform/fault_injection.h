// Fault points of the operating-system layer.
//
// Every file operation of the layer passes through CheckFault first. In a
// build for tests (DROVANE_FAULT_INJECTION defined) a plan can make the
// n-th operation fail with a chosen error number, once or from then on, end
// the process there as a power cut would, or hold the process there until
// a test lets it go on. The production build compiles every hook away.
//
// The plan comes from the environment variable DROVANE_FAULT:
//   fail-once:N:ERR   operation N fails with error ERR, the others work
//   fail-from:N:ERR   operation N and every later one fail with ERR
//   crash:N           the process ends before operation N; every byte
//                     written to a file after its last flush is lost (a run
//                     with fewer operations loses them as it exits)
//   crash-dir:N       as crash, and so is every creation, deletion and
//                     rename not made durable by a flush of its directory
//   kill:N            the process ends before operation N and the system
//                     keeps everything it wrote
//   crash-save:N      as kill, and the directory named by DROVANE_FAULT_SAVE
//                     receives what a power cut would leave of each file that
//                     a power cut would change: for every such file a line
//                     "path<TAB>image" in MANIFEST, the image being a file
//                     of that directory or "-" for no file; so a test can
//                     lose the unflushed writes of any set of files
//   signal:N:SIG      before operation N the process sends itself signal SIG
//                     and goes on
//   pause:N           before operation N the process creates the file named
//                     by DROVANE_FAULT_PAUSE and waits until it is removed
// DROVANE_FAULT_TRACE names a file that receives one line per operation
// ("index kind path"), so that a test learns how many operations a run has.
// DROVANE_FAULT_FREE_SPACE, a number of bytes, is the most free space any
// disk reports: a disk that is nearly full, the same for every run.
// DROVANE_FAULT_CLOCK_STEP, a number of seconds, is how far the monotonic
// clock moves from one reading to the next instead of the real time: a
// machine exactly as slow as a test wants (the n-th reading is n steps).
#pragma once

#include <cstdint>
#include <string>

#include "platform/error_numbers.h"

namespace drovane::platform {

#ifdef DROVANE_FAULT_INJECTION

// The exit code of a simulated crash; no error number uses it.
inline constexpr int kCrashExitCode = 99;

struct FaultPlan {
  enum class Mode { kNone, kFailOnce, kFailFrom, kCrash, kPause, kSignal };
  Mode mode = Mode::kNone;
  std::int64_t at = 0;  // 1-based operation index
  int error = 0;        // error number to report; with kSignal the signal
  // With kCrash: what the end of the process loses.
  enum class Loss { kUnflushedData, kUnflushedDataAndDirectories, kNothing, kSaved };
  Loss loss = Loss::kUnflushedData;
  // With Loss::kSaved: where the images go.
  std::string save_dir{};
  // With kPause: the file whose removal lets the process go on.
  std::string pause_file{};
};

// Installs a plan (and resets the operation count and the durability
// records).
void SetFaultPlan(const FaultPlan& plan);
// Reads a plan from DROVANE_FAULT (and the trace file from
// DROVANE_FAULT_TRACE); an unset or malformed value installs no plan.
void LoadFaultPlanFromEnvironment();
// Parses one DROVANE_FAULT value; false when it is malformed.
bool ParseFaultPlan(const std::string& text, FaultPlan* plan);
// Operations counted so far.
std::int64_t FaultOperationCount();
// The free space a disk reports when it has `bytes` free.
std::int64_t FaultFreeSpace(std::int64_t bytes);
// The monotonic clock's reading when the real one reads `seconds`.
double FaultMonotonicSeconds(double seconds);

// Called at every file operation before it is carried out; returns 0 or
// the error number to inject. `path` is the file the operation names (the
// directory for SyncDirectory).
int CheckFault(OpKind op, const std::string& path);

// Durability tracking for the crash simulation. The layer calls these right
// after a successful CheckFault of the same operation, before the system
// call: NoteWrite before a write or a cut, NoteCreate before a creation,
// a deletion (the deleted file) or a rename (the target), NoteSync after a
// file was flushed. The operation kind recorded by CheckFault tells the
// three uses of NoteCreate apart. NoteLink comes before a hard link is
// made: the new name stands for the file the old one names.
void NoteWrite(const std::string& host_path);
void NoteCreate(const std::string& host_path);
void NoteLink(const std::string& host_from, const std::string& host_to);
void NoteSync(const std::string& host_path);

#else

inline int CheckFault(OpKind, const std::string&) { return 0; }
inline void NoteWrite(const std::string&) {}
inline void NoteCreate(const std::string&) {}
inline void NoteLink(const std::string&, const std::string&) {}
inline void NoteSync(const std::string&) {}
inline std::int64_t FaultFreeSpace(std::int64_t bytes) { return bytes; }
inline double FaultMonotonicSeconds(double seconds) { return seconds; }

#endif

}  // namespace drovane::platform
