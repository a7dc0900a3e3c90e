// What error_numbers.cc asks of POSIX.
#include <sys/stat.h>

#include <string>

#include "platform/error_numbers_system.h"

namespace drovane::platform {

bool IsDirectory(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace drovane::platform
