// The error numbers of errno values, the same on every system (the C
// runtime's on Windows).
#include "platform/error_numbers.h"

#include <cerrno>
#include <string>

#include "platform/error_numbers_system.h"
#include "platform/names.h"

namespace drovane::platform {

bool DirectoryOfExists(const char* path) {
  const auto dir = HostDirectoryOf(path);
  if (!dir) return false;
  return dir->empty() || IsDirectory(*dir);
}

bool NamesADirectory(const char* path) {
  const auto host = HostPath(path);
  return host && IsDirectory(*host);
}

int UnknownError(OpKind op) {
  const bool writes =
      op == OpKind::kWrite || op == OpKind::kSync || op == OpKind::kWriteBack || op == OpKind::kTruncate;
  return writes ? err::kWriteError : err::kReadError;
}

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
      return err::kPermissionDenied;
    case EWOULDBLOCK:  // only a lock that does not wait fails so
      return err::kHeldByOther;
    case ELOOP:  // a symbolic link where a file was expected
      return err::kSymbolicLink;
    case EISDIR:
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
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return err::kWriteError;
    case EROFS:
      return err::kWriteProtected;
    case ENOMEM:
      return err::kOutOfMemory;
    case EIO:
    default:
      return UnknownError(op);
  }
}

}  // namespace drovane::platform
