#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/fault_injection.h"
#include "platform/names.h"

namespace drovane::platform {

namespace {

struct HeldKey {
  dev_t device;
  ino_t inode;
  bool operator==(const HeldKey&) const = default;
};

// The files of this process's holds, for as long as they are held. One job
// runs per process, and its holds end with it; the tests hold files of
// several bases on several threads at once, so the list is only used under
// its lock.
struct HeldKeyList {
  std::mutex lock;
  std::vector<HeldKey> keys;
};

HeldKeyList& HeldKeys() {
  static HeldKeyList held;
  return held;
}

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

int IdentifyOpenFile(int fd, FileIdentity* identity) {
  *identity = FileIdentity{};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrorNumberFromErrno(errno, OpKind::kSize);
  Describe(st, identity);
  return 0;
}

int LockWholeFile(int fd) {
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
    return saved == EAGAIN || saved == EACCES ? err::kAccessDenied : ErrorNumberFromErrno(saved, OpKind::kOpen);
  }
  return 0;
}

bool IsHeldByThisProcess(dev_t device, ino_t inode) {
  HeldKeyList& held = HeldKeys();
  const std::lock_guard<std::mutex> lock(held.lock);
  return std::find(held.keys.begin(), held.keys.end(), HeldKey{device, inode}) != held.keys.end();
}

FileHold::~FileHold() { Release(); }

FileHold::FileHold(FileHold&& other) noexcept { *this = std::move(other); }

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    seen_ = other.seen_;
  }
  return *this;
}

int FileHold::Take(const std::string& path) {
  Release();
  if (const int e = CheckFault(OpKind::kOpen, path)) return e;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  path_ = path;
  // Non-blocking, so that a planted pipe cannot stall the open.
  const int fd = ::open(host.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = ErrorNumberFromErrno(errno, OpKind::kOpen, path.c_str());
    return e == err::kFileNotFound ? 0 : e;
  }
  FileIdentity seen;
  int e = IdentifyOpenFile(fd, &seen);
  if (e == 0 && !seen.is_regular) e = err::kAccessDenied;
  if (e == 0) e = LockWholeFile(fd);
  if (e != 0) {
    ::close(fd);
    return e;
  }
  fd_ = fd;
  seen_ = seen;
  HeldKeyList& held = HeldKeys();
  const std::lock_guard<std::mutex> lock(held.lock);
  held.keys.push_back(HeldKey{static_cast<dev_t>(seen.device), static_cast<ino_t>(seen.inode)});
  return 0;
}

void FileHold::Release() {
  if (fd_ < 0) {
    seen_ = FileIdentity{};
    return;
  }
  {
    HeldKeyList& held = HeldKeys();
    const std::lock_guard<std::mutex> lock(held.lock);
    const HeldKey key{static_cast<dev_t>(seen_.device), static_cast<ino_t>(seen_.inode)};
    if (const auto it = std::find(held.keys.begin(), held.keys.end(), key); it != held.keys.end()) held.keys.erase(it);
  }
  ::close(std::exchange(fd_, -1));
  seen_ = FileIdentity{};
}

}  // namespace drovane::platform
