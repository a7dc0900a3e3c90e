// Holds, locks and identities on POSIX: flock and open file description
// record locks, lstat and fstat.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/record_file_system.h"

namespace drovane::platform {

namespace {

void Describe(const struct stat& st, FileIdentity* identity) {
  identity->exists = true;
  identity->is_link = S_ISLNK(st.st_mode);
  identity->is_regular = S_ISREG(st.st_mode);
  identity->device = static_cast<std::uint64_t>(st.st_dev);
  identity->inode = static_cast<std::uint64_t>(st.st_ino);
  identity->size = static_cast<std::int64_t>(st.st_size);
  identity->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  identity->owner = static_cast<std::uint32_t>(st.st_uid);
  identity->group = static_cast<std::uint32_t>(st.st_gid);
}

}  // namespace

int IdentifyFile(const std::string& path, FileIdentity* identity) {
  *identity = FileIdentity{};
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return ErrorNumberFromErrno(errno, OpKind::kOpen, path.c_str());
  }
  Describe(st, identity);
  return 0;
}

int IdentifyOpenFile(NativeHandle file, FileIdentity* identity) {
  const int fd = static_cast<int>(file);
  *identity = FileIdentity{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrorNumberFromErrno(errno, OpKind::kSize);
  Describe(st, identity);
  return 0;
}

int LockWholeFile(NativeHandle file) {
  const int fd = static_cast<int>(file);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return ErrorNumberFromErrno(errno, OpKind::kOpen);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  whole.l_start = 0;
  whole.l_len = 0;  // to the end of the file, however far it grows
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    // EAGAIN or EACCES: a record lock of another process covers some of it.
    const int saved = errno;
    ::flock(fd, LOCK_UN);
    return saved == EAGAIN || saved == EACCES ? err::kHeldByOther : ErrorNumberFromErrno(saved, OpKind::kOpen);
  }
  return 0;
}

int OpenHostForHold(const std::string& host, const std::string& path, NativeHandle* handle) {
  // Non-blocking, so that a planted pipe cannot stall the open.
  const int fd = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = ErrorNumberFromErrno(errno, OpKind::kOpen, path.c_str());
    return e == err::kFileNotFound ? 0 : e;
  }
  *handle = fd;
  return 0;
}

}  // namespace drovane::platform
