#include "platform/fault_injection.h"

#ifdef DROVANE_FAULT_INJECTION

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/fault_injection_system.h"
#include "platform/names.h"

namespace drovane::platform {

namespace {

// The plan and the count are the process's, as a run of the program is one
// process; the tests also run phases in their own process, on several
// threads at once, so every use of the bookkeeping below holds g_guard.
std::mutex g_guard;
FaultPlan g_plan;
std::int64_t g_count = 0;
// The operation that passed CheckFault last, for the hooks that follow it.
OpKind g_last_op = OpKind::kOther;
std::string g_last_path;

// A kill plan is kCrash with kNothing: the system keeps all writes, so no record is needed.
// Callers hold g_guard, as this reads g_plan.
bool Tracking() { return g_plan.mode == FaultPlan::Mode::kCrash && g_plan.loss != FaultPlan::Loss::kNothing; }

const char* KindName(OpKind op) {
  switch (op) {
    case OpKind::kOpen:
      return "open";
    case OpKind::kCreate:
      return "create";
    case OpKind::kRead:
      return "read";
    case OpKind::kWrite:
      return "write";
    case OpKind::kSeek:
      return "seek";
    case OpKind::kSize:
      return "size";
    case OpKind::kTruncate:
      return "truncate";
    case OpKind::kSync:
      return "sync";
    case OpKind::kWriteBack:
      return "writeback";
    case OpKind::kClose:
      return "close";
    case OpKind::kDelete:
      return "delete";
    case OpKind::kRename:
      return "rename";
    case OpKind::kLink:
      return "link";
    case OpKind::kOther:
      return "other";
  }
  return "other";
}

// Called after the count has gone up, so the first operation is traced with index 1, the same
// number a plan uses for it.
void Trace(OpKind op, const std::string& path) {
  WriteTrace(std::to_string(g_count) + " " + KindName(op) + " " + path + "\n");
}

// Runs with g_guard held and never gives it back. EndProcess skips exit handlers, so CrashAtExit
// cannot run afterwards and wait for the same lock.
[[noreturn]] void Crash() {
  switch (g_plan.loss) {
    case FaultPlan::Loss::kUnflushedData:
    case FaultPlan::Loss::kUnflushedDataAndDirectories:
      DurabilityRestore(g_plan.loss == FaultPlan::Loss::kUnflushedDataAndDirectories);
      break;
    case FaultPlan::Loss::kNothing:
      break;
    case FaultPlan::Loss::kSaved:
      DurabilitySave(g_plan.save_dir);
      break;
  }
  EndProcess(kCrashExitCode);
}

// A crash planned beyond the last operation cuts the power as the run ends,
// after everything it did.
void CrashAtExit() {
  const std::lock_guard<std::mutex> lock(g_guard);
  // With crash:10 and a run of 7 operations, 10 > 7 and the crash happens here.
  if (g_plan.mode == FaultPlan::Mode::kCrash && g_plan.at > g_count) Crash();
}

// The caller holds g_guard during the wait, so other threads stop at their next CheckFault or Note
// hook until the marker is gone.
void Pause() {
  if (!g_plan.pause_file.empty()) PauseOn(g_plan.pause_file);
}

}  // namespace

void SetFaultPlan(const FaultPlan& plan) {
  const std::lock_guard<std::mutex> lock(g_guard);
  g_plan = plan;
  g_count = 0;
  // Records made under the previous plan must go, or a later crash would put files back to the
  // state they had then.
  DurabilityClear();
  g_last_op = OpKind::kOther;
  g_last_path.clear();
}

// Works on a local plan and copies it out only at the end, so *plan is untouched when this returns
// false.
bool ParseFaultPlan(const std::string& text, FaultPlan* plan) {
  const auto first = text.find(':');
  if (first == std::string::npos) return false;
  const std::string mode = text.substr(0, first);
  const std::string rest = text.substr(first + 1);
  const auto second = rest.find(':');
  // With no second colon, second is npos and the whole rest is taken: "crash:12" gives "12",
  // "fail-once:3:5" gives "3".
  const std::string at = rest.substr(0, second);
  char* end = nullptr;
  FaultPlan parsed;
  parsed.at = std::strtoll(at.c_str(), &end, 10);
  if (at.empty() || *end != '\0' || parsed.at < 1) return false;
  const bool wants_error = mode == "fail-once" || mode == "fail-from" || mode == "signal";
  // The third field must be present exactly for the modes that use it: "fail-once:3" and
  // "crash:3:5" are both refused.
  if (wants_error != (second != std::string::npos)) return false;
  if (wants_error) {
    const std::string error = rest.substr(second + 1);
    parsed.error = static_cast<int>(std::strtol(error.c_str(), &end, 10));
    // Zero is refused because CheckFault returns 0 to mean that the operation may proceed.
    if (error.empty() || *end != '\0' || parsed.error == 0) return false;
  }
  // A power cut is simulated only where the system's durability is
  // tracked.
  const bool power_cut = mode == "crash" || mode == "crash-dir" || mode == "crash-save";
  if (power_cut && !TracksDurability()) return false;
  if (mode == "fail-once") {
    parsed.mode = FaultPlan::Mode::kFailOnce;
  } else if (mode == "fail-from") {
    parsed.mode = FaultPlan::Mode::kFailFrom;
  } else if (mode == "crash" || mode == "crash-dir" || mode == "kill") {
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = mode == "crash"       ? FaultPlan::Loss::kUnflushedData
                  : mode == "crash-dir" ? FaultPlan::Loss::kUnflushedDataAndDirectories
                                        : FaultPlan::Loss::kNothing;
  } else if (mode == "crash-save") {
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = FaultPlan::Loss::kSaved;
    const char* dir = std::getenv("DROVANE_FAULT_SAVE");
    if (dir == nullptr || *dir == '\0') return false;
    parsed.save_dir = dir;
  } else if (mode == "signal") {
    parsed.mode = FaultPlan::Mode::kSignal;
  } else if (mode == "pause") {
    parsed.mode = FaultPlan::Mode::kPause;
    const char* marker = std::getenv("DROVANE_FAULT_PAUSE");
    if (marker == nullptr || *marker == '\0') return false;
    parsed.pause_file = marker;
  } else {
    return false;
  }
  *plan = parsed;
  return true;
}

void LoadFaultPlanFromEnvironment() {
  if (const char* trace = std::getenv("DROVANE_FAULT_TRACE"); trace != nullptr && *trace != '\0') {
    OpenTrace(trace);
  }
  const char* value = std::getenv("DROVANE_FAULT");
  FaultPlan plan;
  if (value != nullptr && !ParseFaultPlan(value, &plan)) plan = FaultPlan{};
  SetFaultPlan(plan);
  // Only a crash plan read from the environment gets the exit handler; one given straight to
  // SetFaultPlan acts only at its operation. It covers kill too, so a kill run that ends early
  // still exits with kCrashExitCode.
  if (plan.mode == FaultPlan::Mode::kCrash) std::atexit(CrashAtExit);
}

std::int64_t FaultOperationCount() {
  const std::lock_guard<std::mutex> lock(g_guard);
  return g_count;
}

int CheckFault(OpKind op, const std::string& path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  ++g_count;
  Trace(op, path);
  // The count is at least 1 here, so the default plan's at of 0 never matches.
  const bool here = g_count == g_plan.at;
  int error = 0;
  switch (g_plan.mode) {
    case FaultPlan::Mode::kNone:
      break;
    case FaultPlan::Mode::kFailOnce:
      if (here) error = g_plan.error;
      break;
    case FaultPlan::Mode::kFailFrom:
      if (g_count >= g_plan.at) error = g_plan.error;
      break;
    case FaultPlan::Mode::kCrash:
      if (here) Crash();
      break;
    case FaultPlan::Mode::kPause:
      if (here) Pause();
      break;
    case FaultPlan::Mode::kSignal:
      if (here) ::raise(g_plan.error);
      break;
  }
  // An injected failure leaves before the operation is recorded, though it has been counted and
  // traced.
  if (error != 0) return error;
  g_last_op = op;
  g_last_path = path;
  // A directory flush is made here, once it is sure to be carried out; the
  // layer has no hook of its own for it.
  if (Tracking() && op == OpKind::kSync && IsDirectoryPath(path)) DurabilitySyncDirectory(path);
  return 0;
}

void NoteWrite(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (Tracking()) DurabilityWrite(host_path);
}

void NoteCreate(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (!Tracking()) return;
  switch (g_last_op) {
    case OpKind::kDelete:
      DurabilityDelete(host_path);
      break;
    case OpKind::kRename:
      // g_last_path is the rename's source as CheckFault received it, so it is converted first;
      // host_path is already the target's host name. A source without a host path leaves the
      // record unchanged.
      if (const auto from = HostPath(g_last_path)) DurabilityRename(*from, host_path);
      break;
    default:
      DurabilityCreate(host_path);
      break;
  }
}

void NoteLink(const std::string& host_from, const std::string& host_to) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (Tracking()) DurabilityLink(host_from, host_to);
}

void NoteSync(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (Tracking()) DurabilitySync(host_path);
}

std::int64_t FaultFreeSpace(std::int64_t bytes) {
  const char* limit = std::getenv("DROVANE_FAULT_FREE_SPACE");
  if (limit == nullptr || *limit == '\0') return bytes;
  char* end = nullptr;
  const long long most = std::strtoll(limit, &end, 10);
  // The limit can only lower the figure: with 1000 set, 5000 becomes 1000 and 600 stays 600. A
  // negative or malformed limit is ignored.
  return *end == '\0' && most >= 0 && most < bytes ? most : bytes;
}

double FaultMonotonicSeconds(double seconds) {
  static const double kStep = [] {
    const char* text = std::getenv("DROVANE_FAULT_CLOCK_STEP");
    if (text == nullptr || *text == '\0') return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return *end == '\0' && value > 0 ? value : 0.0;
  }();
  if (kStep == 0.0) return seconds;
  static std::atomic<std::int64_t> readings{0};
  return kStep * static_cast<double>(++readings);
}

}  // namespace drovane::platform

#endif
