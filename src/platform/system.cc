// The system-independent part of system.h; the rest is in system_posix.cc
// and system_win32.cc.
#include "platform/system.h"

#include <string>

#include "platform/fault_injection.h"

namespace drovane::platform {

int TextFile::OpenAppend(const std::string& path) {
  if (const int e = CheckFault(OpKind::kOpen, path)) return e;
  return Open(path, false, OpKind::kOpen);
}

int TextFile::Create(const std::string& path) {
  if (const int e = CheckFault(OpKind::kCreate, path)) return e;
  return Open(path, true, OpKind::kCreate);
}

}  // namespace drovane::platform
