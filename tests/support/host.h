// The host's operating system, for tests that drive pieces in-process
// without faults, on one thread: a host system keeps the directory lock it
// took, so code that runs on several threads at once makes its own.
#pragma once

#include "platform/host_system.h"

namespace drovane::fixture {

inline platform::OperatingSystem& Host() {
  static platform::HostSystem host;
  return host;
}

}  // namespace drovane::fixture
