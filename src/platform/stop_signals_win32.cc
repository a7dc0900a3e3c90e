// Stop requests on Windows: the console's control events, held off through
// a handler routine. Each is noted as the signal number that the C runtime
// gives it, so the rest of the program reads them as on POSIX.
#include <csignal>

#include "platform/stop_signals.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

volatile LONG g_noted = 0;
bool g_holding = false;

BOOL WINAPI NoteStopEvent(DWORD event) {
  int signal_number = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal_number = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal_number = SIGBREAK;
      break;
    default:
      // A closed console window, a logoff or a shutdown: the system ends
      // the process when the handler returns, whatever it answers.
      signal_number = SIGTERM;
      break;
  }
  ::InterlockedCompareExchange(&g_noted, signal_number, 0);
  return TRUE;
}

}  // namespace

void HoldStopSignals() {
  if (g_holding) return;
  ::InterlockedExchange(&g_noted, 0);
  ::SetConsoleCtrlHandler(NoteStopEvent, TRUE);
  g_holding = true;
}

int HeldStopSignal() { return static_cast<int>(g_noted); }

void ReleaseStopSignals() {
  if (!g_holding) return;
  ::SetConsoleCtrlHandler(NoteStopEvent, FALSE);
  g_holding = false;
  ::InterlockedExchange(&g_noted, 0);
}

}  // namespace drovane::platform
