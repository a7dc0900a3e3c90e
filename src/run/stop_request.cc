#include "run/stop_request.h"

namespace drovane {

void StopIfAsked(platform::OperatingSystem& system, std::string_view line) {
  const int signal_number = system.HeldStopSignal();
  if (signal_number != 0) throw RunStopped(signal_number, line);
}

}  // namespace drovane
