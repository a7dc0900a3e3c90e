#include "run/stop_request.h"

#include "platform/stop_signals.h"

namespace drovane {

void StopIfAsked(std::string_view line) {
  const int signal_number = platform::HeldStopSignal();
  if (signal_number != 0) throw RunStopped(signal_number, line);
}

}  // namespace drovane
