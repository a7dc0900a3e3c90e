#include <csignal>

#include "platform/stop_signals.h"

namespace drovane::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a handler may touch: one lock-free flag.
volatile std::sig_atomic_t g_noted = 0;
bool g_holding = false;
struct sigaction g_before[sizeof kStopSignals / sizeof kStopSignals[0]];

extern "C" void NoteStopSignal(int signal_number) {
  if (g_noted == 0) g_noted = signal_number;
}

}  // namespace

void HoldStopSignals() {
  if (g_holding) return;
  g_noted = 0;
  struct sigaction hold {};
  hold.sa_handler = NoteStopSignal;
  sigemptyset(&hold.sa_mask);
  // Interrupted system calls go on: the file operations must not see EINTR.
  hold.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    ::sigaction(kStopSignals[i], &hold, &g_before[i]);
  }
  g_holding = true;
}

int HeldStopSignal() { return g_noted; }

void ReleaseStopSignals() {
  if (!g_holding) return;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    ::sigaction(kStopSignals[i], &g_before[i], nullptr);
  }
  g_holding = false;
  g_noted = 0;
}

}  // namespace drovane::platform
