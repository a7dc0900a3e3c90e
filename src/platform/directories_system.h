// The system calls behind the operating system's directories and hard
// links (directories_posix.cc, directories_win32.cc), for host_system.cc
// alone. Paths are host paths; `path` names the operation's file in an
// error.
#pragma once

#include <string>

namespace drovane::platform {

bool IsHostDirectory(const std::string& host);
int MakeHostDirectory(const std::string& host, const std::string& path, const std::string& host_like);
int RemoveHostTree(const std::string& host, const std::string& path);
int RenameHostDirectory(const std::string& host_from, const std::string& host_to, const std::string& path);
int LinkHostFile(const std::string& host_from, const std::string& host_to, const std::string& path, bool* linked);

}  // namespace drovane::platform
