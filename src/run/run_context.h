// The run context: what one run of the program keeps from start-up to the
// exit handler. Start-up fills the settings and opens the log; from there
// on the context is const: the job hands it to every phase (a pack through
// its PackRun, pack_run.h) and the exit handler reports a failure with it,
// and none of them can change the settings. Nothing of a run lives in
// globals, so that a test builds the context it wants.
#pragma once

#include <string>

#include "platform/operating_system.h"
#include "run/run_log.h"
#include "run/run_report.h"
#include "run/settings.h"

namespace drovane {

struct RunContext {
  // The operating system every operation of the run goes through: main
  // hands in the host's, a test one of its own. Not owned.
  platform::OperatingSystem* system = nullptr;
  RunSettings settings;
  // The one part that changes after start-up: every phase writes its lines
  // through the const context.
  mutable RunLog log;
  // The figures the phases record for the run's JSON document, beside the
  // lines they write.
  mutable RunReport report;

  platform::OperatingSystem& Os() const { return *system; }

  // The paths of the base files (msg_path + name) and of the system files
  // (sys_path + name).
  std::string MsgFile(const char* name) const { return settings.msg_path + name; }
  std::string SysFile(const char* name) const { return settings.sys_path + name; }
};

}  // namespace drovane
