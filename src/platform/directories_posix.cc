// Directories and hard links on POSIX: mkdir, linkat, and a removal that
// walks the tree through descriptors so that no link on the way is taken.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/directories_system.h"
#include "platform/error_numbers.h"

namespace drovane::platform {

namespace {

int Fail(OpKind op, const std::string& path) { return ErrorNumberFromErrno(errno, op, path.c_str()); }

// Empties the directory open as `dir` (closed here), then removes its
// entry `name` from `parent`.
int RemoveOpenDirectory(int parent, const char* name, int dir, const std::string& path) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const int e = Fail(OpKind::kDelete, path);
    ::close(dir);
    return e;
  }
  std::vector<std::string> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") entries.push_back(entry_name);
  }
  int error = errno != 0 ? Fail(OpKind::kDelete, path) : 0;
  for (const std::string& entry : entries) {
    if (error != 0) break;
    struct stat st {};
    if (::fstatat(::dirfd(stream), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) error = Fail(OpKind::kDelete, path);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(::dirfd(stream), entry.c_str(), 0) != 0 && errno != ENOENT) error = Fail(OpKind::kDelete, path);
      continue;
    }
    const int sub = ::openat(::dirfd(stream), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      error = Fail(OpKind::kDelete, path);
      continue;
    }
    error = RemoveOpenDirectory(::dirfd(stream), entry.c_str(), sub, path);
  }
  ::closedir(stream);
  if (error != 0) return error;
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return Fail(OpKind::kDelete, path);
  return 0;
}

}  // namespace

bool IsHostDirectory(const std::string& host) {
  struct stat st {};
  return ::lstat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeHostDirectory(const std::string& host, const std::string& path, const std::string& host_like) {
  if (::mkdir(host.c_str(), 0700) != 0) {
    if (errno == EEXIST) return err::kAccessDenied;
    return Fail(OpKind::kCreate, path);
  }
  struct stat like {};
  struct stat now {};
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Only the administrator may give a directory away; anybody else keeps
  // what the creation gave.
  const bool described =
      fd >= 0 && ::fstat(fd, &now) == 0 && ::stat(host_like.empty() ? "." : host_like.c_str(), &like) == 0;
  const bool taken = described && ::fchmod(fd, like.st_mode & 07777) == 0 &&
                     ((like.st_uid == now.st_uid && like.st_gid == now.st_gid) ||
                      ::fchown(fd, like.st_uid, like.st_gid) == 0 || (errno == EPERM && ::geteuid() != 0));
  const int error = taken ? 0 : Fail(OpKind::kCreate, path);
  if (fd >= 0) ::close(fd);
  if (error != 0) ::rmdir(host.c_str());
  return error;
}

int RemoveHostTree(const std::string& host, const std::string& path) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? 0 : Fail(OpKind::kDelete, path);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(host.c_str()) != 0 && errno != ENOENT) return Fail(OpKind::kDelete, path);
    return 0;
  }
  const int dir = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return Fail(OpKind::kDelete, path);
  return RemoveOpenDirectory(AT_FDCWD, host.c_str(), dir, path);
}

int RenameHostDirectory(const std::string& host_from, const std::string& host_to, const std::string& path) {
  // rename(2) would replace an empty directory standing under `to`.
  struct stat st {};
  if (::lstat(host_to.c_str(), &st) == 0) return err::kAccessDenied;
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) return Fail(OpKind::kRename, path);
  return 0;
}

int LinkHostFile(const std::string& host_from, const std::string& host_to, const std::string& path, bool* linked) {
  // Flags 0: a link standing under `from` is linked as a link, never its
  // target; and the caller takes a link only of a plain file.
  if (::linkat(AT_FDCWD, host_from.c_str(), AT_FDCWD, host_to.c_str(), 0) == 0) {
    *linked = true;
    return 0;
  }
  switch (errno) {
    case EPERM:  // a file system without hard links, or one protecting files of another owner
    case EOPNOTSUPP:
    case EXDEV:
    case EMLINK:
      return 0;
    case EEXIST:
      return err::kAccessDenied;
    default:
      return Fail(OpKind::kLink, path);
  }
}

}  // namespace drovane::platform
