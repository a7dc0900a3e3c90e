// The error numbers of errno values on POSIX.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"

namespace drovane::platform {

namespace {

// True when the directory that `path` lies in exists.
bool DirectoryOfExists(const char* path) {
  const auto dir = HostDirectoryOf(path);
  if (!dir) return false;
  if (dir->empty()) return true;
  struct stat st {};
  return ::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int ErrorNumberFromErrno(int error, OpKind op, const char* path) {
  switch (error) {
    case ENOENT:
      if (path != nullptr && !DirectoryOfExists(path)) return err::kPathNotFound;
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return err::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:
    case EISDIR:
    case ELOOP:   // a symbolic link where a file was expected
    case EEXIST:  // a name that an exclusive creation found taken
    case ENXIO:   // a pipe or device where a file was expected
    case EBUSY:
    case ETXTBSY:
      return err::kAccessDenied;
    case EBADF:
      return err::kBadHandle;
    case EXDEV:
      return err::kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::kWriteError;
    case EROFS:
      return err::kWriteProtected;
    case ENOMEM:
      return err::kOutOfMemory;
    case EIO:
    default:
      return op == OpKind::kWrite || op == OpKind::kSync || op == OpKind::kTruncate ? err::kWriteError
                                                                                    : err::kReadError;
  }
}

}  // namespace drovane::platform
