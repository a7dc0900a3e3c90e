#include "run/failure.h"

#include <string>
#include <utility>

namespace drovane {

namespace {

struct PendingError {
  int code = 0;
  std::string path;
};

// Like errno, the pending error belongs to the thread whose run left it.
thread_local PendingError g_pending;

}  // namespace

std::string FileNameOf(std::string_view path) {
  const auto last = path.find_last_of("/\\");
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

void RaiseFailure(int code, Location where) { throw RunFailure(code, where); }

void RaiseFailure(int code, Location where, std::string_view path) { throw RunFailure(code, where, FileNameOf(path)); }

void RaiseDirectoryFailure(int code, Location where, std::string_view path) {
  throw RunFailure(code, where, std::string(path));
}

void SetPendingError(int code, std::string_view path) {
  // The first error wins: a later one is ignored until the slot is emptied, so the report names
  // the original failure.
  if (g_pending.code != 0) return;
  g_pending.code = code;
  g_pending.path = std::string(path);
}

int TakePendingError() {
  std::string path;
  return TakePendingError(&path);
}

int TakePendingError(std::string* path) {
  const PendingError pending = std::exchange(g_pending, PendingError{});
  *path = pending.path;
  return pending.code;
}

void RaisePendingError(Location where) {
  if (g_pending.code == 0) return;
  // Emptied before the throw, because RaiseFailure never returns and the same error would
  // otherwise be raised again.
  const PendingError pending = std::exchange(g_pending, PendingError{});
  if (pending.path.empty()) RaiseFailure(pending.code, where);
  RaiseFailure(pending.code, where, pending.path);
}

void ClearPendingError() { g_pending = PendingError{}; }

}  // namespace drovane
