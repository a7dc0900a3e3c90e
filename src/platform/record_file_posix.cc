// The record files on POSIX: descriptors, pread and pwrite.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/operating_system.h"
#include "platform/record_file_system.h"
#include "platform/system.h"

namespace drovane::platform {

namespace {

int Fail(OpKind op, const std::string& path) { return ErrorNumberFromErrno(errno, op, path.c_str()); }

// pwrite until every byte is stored; a write that stores nothing more is a
// full disk.
int WriteAllAt(int fd, const char* bytes, std::size_t size, std::int64_t offset, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpKind::kWrite, path);
    }
    if (n == 0) return err::kWriteError;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The owner, group and permission bits a new file takes: those of the file
// it will replace when there is one, else the owner and group of its
// directory, so that a base packed by the administrator stays the board's.
int TakeOwnership(int fd, const std::string& host, const std::string& replaces) {
  FileIdentity like;
  if (!replaces.empty()) {
    if (const int e = IdentifyFile(replaces, &like)) return e;
  }
  const bool from_file = like.exists && like.is_regular;
  if (!from_file) {
    const auto slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return Fail(OpKind::kCreate, host);
    like.owner = st.st_uid;
    like.group = st.st_gid;
  }
  FileIdentity now;
  if (const int e = IdentifyOpenFile(fd, &now)) return e;
  if (from_file && ::fchmod(fd, static_cast<mode_t>(like.mode)) != 0) return Fail(OpKind::kCreate, host);
  if (like.owner != now.owner || like.group != now.group) {
    // Only the administrator may give a file away; anybody else keeps
    // what the creation gave, as a copy of their own would.
    if (::fchown(fd, static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group)) != 0 &&
        !(errno == EPERM && ::geteuid() != 0)) {
      return Fail(OpKind::kCreate, host);
    }
  }
  return 0;
}

}  // namespace

void CloseQuietly(NativeHandle handle) {
  if (handle != kNoHandle) ::close(static_cast<int>(handle));
}

int OpenHostFile(const std::string& path, OpenMode mode, OpenedFile* file) {
  const int flags = mode == OpenMode::kReadOnly ? O_RDONLY : O_RDWR;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  // Never through a symbolic link, and without waiting on a planted pipe:
  // only a plain file is a record file.
  const int fd = ::open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(OpKind::kOpen, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = Fail(OpKind::kSize, path);
    ::close(fd);
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err::kAccessDenied;
  }
  // A file the job holds is locked already; a second lock would conflict
  // with the job's own.
  if (mode == OpenMode::kLocked && !IsHeldByThisProcess(st.st_dev, st.st_ino)) {
    if (const int e = LockWholeFile(fd)) {
      ::close(fd);
      return e;
    }
  }
  *file = OpenedFile{fd, std::move(host), static_cast<std::int64_t>(st.st_size)};
  return 0;
}

int CreateHostFile(const std::string& host, const std::string& path, const std::string& replaces,
                   NativeHandle* handle) {
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) return Fail(OpKind::kCreate, path);
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(OpKind::kCreate, path);
  if (const int e = TakeOwnership(fd, host, replaces)) {
    ::close(fd);
    ::unlink(host.c_str());
    return e;
  }
  *handle = fd;
  return 0;
}

int WriteHostFile(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  return WriteAllAt(static_cast<int>(file.handle), bytes, size, offset, file.host_path);
}

int StartHostWriteBack(const OpenedFile& file, std::int64_t offset, std::int64_t size, bool* unsupported) {
  *unsupported = false;
#ifdef __linux__
  // The disk's answer to the request is the flush's own: a failure fails
  // as a failed flush does. A file system that cannot take the request
  // leaves the work to the final flush.
  if (::sync_file_range(static_cast<int>(file.handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                        SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != ESPIPE)
      return Fail(OpKind::kWriteBack, file.host_path);
    *unsupported = true;
  }
#else
  (void)file;
  (void)offset;
  (void)size;
  *unsupported = true;
#endif
  return 0;
}

int ReadHostFile(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(static_cast<int>(file.handle), bytes + *got, size - *got,
                              static_cast<off_t>(offset) + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpKind::kRead, file.host_path);
    }
    // Only a file cut short behind our back ends early.
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return 0;
}

int CutHostFile(const OpenedFile& file, std::int64_t bytes) {
  if (::ftruncate(static_cast<int>(file.handle), static_cast<off_t>(bytes)) != 0)
    return Fail(OpKind::kTruncate, file.host_path);
  return 0;
}

int MeasureHostFile(const OpenedFile& file, std::int64_t* bytes) {
  struct stat st {};
  if (::fstat(static_cast<int>(file.handle), &st) != 0) return Fail(OpKind::kSize, file.host_path);
  *bytes = static_cast<std::int64_t>(st.st_size);
  return 0;
}

int FlushHostFile(const OpenedFile& file, bool data_only) {
  if ((data_only ? ::fdatasync(static_cast<int>(file.handle)) : ::fsync(static_cast<int>(file.handle))) != 0)
    return Fail(OpKind::kSync, file.host_path);
  return 0;
}

int CloseHostFile(const OpenedFile& file) {
  if (::close(static_cast<int>(file.handle)) != 0 && errno != EINTR) return Fail(OpKind::kClose, file.host_path);
  return 0;
}

int RemoveHostFile(const std::string& host, const std::string& path) {
  if (::unlink(host.c_str()) != 0) return Fail(OpKind::kDelete, path);
  return 0;
}

int RenameHostFile(const std::string& host_from, const std::string& host_to, const std::string& from,
                   const std::string& /*to*/) {
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) return Fail(OpKind::kRename, from);
  return 0;
}

int SyncHostDirectory(const std::string& dir) {
  std::string host;
  if (const int e = ResolveHostPath(dir.empty() ? std::string(".") : dir, &host)) return e;
  const int fd = ::open(host.empty() ? "." : host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(OpKind::kSync, dir);
  const int rc = ::fsync(fd);
  const int saved = errno;
  ::close(fd);
  if (rc != 0) {
    errno = saved;
    return Fail(OpKind::kSync, dir);
  }
  return 0;
}

}  // namespace drovane::platform
