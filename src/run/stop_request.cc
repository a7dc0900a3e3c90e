#include "run/stop_request.h"

#include <string>

#include "platform/stop_signals.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/run_log.h"

namespace drovane {

void StopIfAsked(const RunContext& run, std::string_view line) {
  const int signal_number = platform::HeldStopSignal();
  if (signal_number == 0) return;
  // The line a progress figure may have left open is ended first.
  OutLine();
  Status(line);
  run.log.Write(std::string(kBullet) + std::string(line));
  run.log.ReportRunTime();
  run.log.Close();
  EndRun(128 + signal_number);
}

}  // namespace drovane
