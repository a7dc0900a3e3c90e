#include "run/failure.h"

namespace drovane {

namespace {
// Like errno, the pending error belongs to the thread whose run left it.
thread_local int g_pending_error = 0;
}  // namespace

void RaiseFailure(int code, Location where) { throw RunFailure(code, where); }

void EndRun(int exit_code) { throw RunEnd(exit_code); }

void SetPendingError(int code) {
  if (g_pending_error == 0) g_pending_error = code;
}

int TakePendingError() {
  const int code = g_pending_error;
  g_pending_error = 0;
  return code;
}

void ClearPendingError() { g_pending_error = 0; }

}  // namespace drovane
