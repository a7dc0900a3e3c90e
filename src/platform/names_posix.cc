// What a directory holds and what a drive stands for, on POSIX.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"

namespace drovane::platform {

bool NamesKeepCase() { return true; }

int NameExists(const std::string& host, bool* exists) {
  struct stat st {};
  *exists = ::lstat(host.c_str(), &st) == 0;
  if (*exists || errno == ENOENT || errno == ENOTDIR) return 0;
  return ErrorNumberFromErrno(errno, OpKind::kOpen);
}

// The entry of `dir` whose name equals `name` without regard to case, or
// `name` itself when the exact name exists or nothing matches. A directory
// that does not exist holds nothing, so `name` stands; a directory that
// cannot be read fails the lookup, as a guess could name the wrong file.
int StoredSpelling(const std::string& dir, const std::string& name, std::string* found) {
  *found = name;
  if (name == "." || name == "..") return 0;
  bool exists = false;
  if (const int e = NameExists(JoinHostPath(dir, name), &exists)) return e;
  if (exists) return 0;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return ErrorNumberFromErrno(errno, OpKind::kOpen);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) error = ErrorNumberFromErrno(errno, OpKind::kRead);
      break;
    }
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      *found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return error;
}

// A drive letter stands for the directory that MORVA_DRIVE_X names.
std::optional<std::string> DriveRoot(char letter) {
  const std::string var = std::string("MORVA_DRIVE_") + letter;
  const char* dir = std::getenv(var.c_str());
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

}  // namespace drovane::platform
