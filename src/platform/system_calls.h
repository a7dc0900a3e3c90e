// The system calls behind the host's environment, free space, clocks,
// directory lock and text files (system_posix.cc, system_win32.cc), for
// host_system.cc alone: the rest of the program asks the run's operating
// system (operating_system.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/native_handle.h"
#include "platform/operating_system.h"
#include "platform/system.h"

namespace drovane::platform {

std::optional<std::string> GetEnv(const char* name);
// Bytes available to this user on the file system holding `dir` (found from
// the nearest directory on the path that exists; the current directory when
// `dir` is empty), or -1 when it cannot be queried (an invalid drive).
std::int64_t FreeSpace(std::string_view dir);
DateTime Now();
double MonotonicSeconds();
// Opens `dir` and takes a non-blocking exclusive lock on it, held by the
// handle given back until it is closed; "access denied" when another
// process holds it.
int LockHostDirectory(const std::string& dir, NativeHandle* lock);
// Opens an existing plain file for appending, or creates one that must not
// exist yet; never through a symbolic link ("access denied").
int OpenHostText(const std::string& path, bool create, OpenedFile* file);
// Writes bytes as they are.
int AppendHostText(const OpenedFile& file, std::string_view bytes);

}  // namespace drovane::platform
