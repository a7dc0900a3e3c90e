// The host's operating system for the fuzz targets, each one process on
// one thread.
#pragma once

#include "platform/host_system.h"

namespace drovane::fuzz {

inline platform::OperatingSystem& Host() {
  static platform::HostSystem host;
  return host;
}

}  // namespace drovane::fuzz
