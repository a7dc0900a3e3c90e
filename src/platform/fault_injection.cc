#include "platform/fault_injection.h"

#ifdef DROVANE_FAULT_INJECTION

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace drovane::platform {

namespace {

FaultPlan g_plan;
std::int64_t g_count = 0;

}  // namespace

void SetFaultPlan(const FaultPlan& plan) {
  g_plan = plan;
  g_count = 0;
}

void LoadFaultPlanFromEnvironment() {
  const char* value = std::getenv("DROVANE_FAULT");
  if (value == nullptr || *value == '\0') return;
  const std::string text(value);
  FaultPlan plan;
  const auto first = text.find(':');
  if (first == std::string::npos) return;
  const std::string mode = text.substr(0, first);
  const std::string rest = text.substr(first + 1);
  const auto second = rest.find(':');
  plan.at = std::strtoll(rest.substr(0, second).c_str(), nullptr, 10);
  plan.error = second == std::string::npos ? 0 : std::atoi(rest.substr(second + 1).c_str());
  if (mode == "fail-once") {
    plan.mode = FaultPlan::Mode::kFailOnce;
  } else if (mode == "fail-from") {
    plan.mode = FaultPlan::Mode::kFailFrom;
  } else if (mode == "crash") {
    plan.mode = FaultPlan::Mode::kCrash;
  } else {
    return;
  }
  SetFaultPlan(plan);
}

std::int64_t FaultOperationCount() { return g_count; }

int CheckFault(OpKind, const std::string&) {
  ++g_count;
  switch (g_plan.mode) {
    case FaultPlan::Mode::kNone:
      return 0;
    case FaultPlan::Mode::kFailOnce:
      return g_count == g_plan.at ? g_plan.error : 0;
    case FaultPlan::Mode::kFailFrom:
      return g_count >= g_plan.at ? g_plan.error : 0;
    case FaultPlan::Mode::kCrash:
      if (g_count == g_plan.at) ::_exit(99);
      return 0;
  }
  return 0;
}

void NoteWrite(const std::string&) {}
void NoteCreate(const std::string&) {}
void NoteSync(const std::string&) {}

}  // namespace drovane::platform

#endif
