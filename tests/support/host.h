// The host's operating system, for tests that drive pieces in-process
// without faults.
#pragma once

#include "platform/host_system.h"

namespace drovane::fixture {

inline platform::OperatingSystem& Host() {
  static platform::HostSystem host;
  return host;
}

}  // namespace drovane::fixture
