// Stop requests on Windows: Ctrl+C and Ctrl+Break at the console, which the
// C runtime delivers as SIGINT and SIGBREAK to a handler installed with
// signal(), and SIGTERM raised in the process. A closed console window, a
// logoff or a shutdown end the process whatever a handler answers, so they
// cannot be held off.
#include <csignal>

#include "platform/stop_signals.h"

namespace drovane::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGBREAK, SIGTERM};

// What a handler may touch: one lock-free flag.
volatile std::sig_atomic_t g_noted = 0;
bool g_holding = false;
void (*g_before[sizeof kStopSignals / sizeof kStopSignals[0]])(int);

extern "C" void NoteStopSignal(int signal_number) {
  // The C runtime puts the default action back before it calls a handler:
  // a second signal is to be noted (and ignored) too, as on POSIX.
  std::signal(signal_number, NoteStopSignal);
  if (g_noted == 0) g_noted = signal_number;
}

}  // namespace

void HoldStopSignals() {
  if (g_holding) return;
  g_noted = 0;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    g_before[i] = std::signal(kStopSignals[i], NoteStopSignal);
  }
  g_holding = true;
}

int HeldStopSignal() { return g_noted; }

void ReleaseStopSignals() {
  if (!g_holding) return;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
    std::signal(kStopSignals[i], g_before[i] == SIG_ERR ? SIG_DFL : g_before[i]);
  }
  g_holding = false;
  g_noted = 0;
}

}  // namespace drovane::platform
