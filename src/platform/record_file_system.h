// The system calls behind the names of record files (record_file_posix.cc,
// record_file_win32.cc), for record_file.cc alone: the fault points, the
// name resolution and the notes for the power-cut record come first, in
// one place for both systems.
#pragma once

#include <string>

namespace drovane::platform {

// Removes the file at the host path `host`; `path` names it in an error.
int RemoveHostFile(const std::string& host, const std::string& path);
// Renames `host_from` over `host_to` (host paths); `from` and `to` are the
// names as given, for the error and for what the system must let go first.
int RenameHostFile(const std::string& host_from, const std::string& host_to, const std::string& from,
                   const std::string& to);

}  // namespace drovane::platform
