// The system's handle of an open file, held as an integer so that the
// headers of this layer include nothing of either system: a descriptor on
// POSIX, a HANDLE on Windows, whose invalid value is -1 as well.
#pragma once

#include <cstdint>

namespace drovane::platform {

using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Closes `handle` when it is open, ignoring errors.
void CloseQuietly(NativeHandle handle);

}  // namespace drovane::platform
