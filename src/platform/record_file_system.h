// The system calls behind the names of record files (record_file_posix.cc,
// record_file_win32.cc), for record_file.cc alone: the fault points, the
// name resolution and the notes for the power-cut record come first, in
// one place for both systems.
#pragma once

#include <string>

#include "platform/native_handle.h"

namespace drovane::platform {

// Removes whatever stands at the host path `host` and creates a new file
// there exclusively, with the owner and access of `replaces` when that
// names a file (else what its directory gives); `path` names it in an
// error. The new file's handle goes to `handle`.
int CreateHostFile(const std::string& host, const std::string& path, const std::string& replaces, NativeHandle* handle);
// Removes the file at the host path `host`; `path` names it in an error.
int RemoveHostFile(const std::string& host, const std::string& path);
// Renames `host_from` over `host_to` (host paths); `from` and `to` are the
// names as given, for the error and for what the system must let go first.
int RenameHostFile(const std::string& host_from, const std::string& host_to, const std::string& from,
                   const std::string& to);

}  // namespace drovane::platform
