// Where the message base lies: a directory named on the command line, or
// the one drovane itself would use (MsgPath of MORVACFG.DAT, found in the
// current directory or else in the system directory named by MORVA).
#pragma once

#include <optional>
#include <string>

#include "platform/operating_system.h"

namespace drovane::check {

struct BaseLocation {
  // The operating system the tool reads the base through. Not owned.
  platform::OperatingSystem* system = nullptr;
  std::string msg_path;  // the base directory: empty or ending in a separator
  std::string sys_path;  // the system directory (MORVA): empty or ending in one
};

// A file the tool could not read, and why: the error number of the
// operating-system layer (2 file not found, 3 path not found, 5 access
// denied, 100 read error ...).
struct ReadFailure {
  int code = 0;
  std::string file;  // the path as the tool spelled it
};

// Finds the base. `dir`, when given, is the base directory itself.
// Throws ReadFailure when MORVACFG.DAT cannot be opened or read.
BaseLocation LocateBase(platform::OperatingSystem& system, const std::optional<std::string>& dir);

// `path` with a separator appended unless it is empty or already ends in a
// separator or a drive colon (the separator it already uses).
std::string AsDirectory(std::string path);

}  // namespace drovane::check
