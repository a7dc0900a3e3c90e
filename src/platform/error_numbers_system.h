// The system side of error_numbers.cc (error_numbers_posix.cc,
// error_numbers_win32.cc), for this layer alone.
#pragma once

#include <string>

#include "platform/error_numbers.h"

namespace drovane::platform {

// True when the host path `dir` names a directory.
bool IsDirectory(const std::string& dir);

// True when the directory that `path` (a name as the program gives it)
// lies in exists: a missing file in a missing directory is "path not
// found".
bool DirectoryOfExists(const char* path);
// True when `path` names a directory.
bool NamesADirectory(const char* path);

// The error number of a failure without a more telling cause: a write
// error for the operations that write, else a read error.
int UnknownError(OpKind op);

}  // namespace drovane::platform
