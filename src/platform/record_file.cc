#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/fault_injection.h"
#include "platform/names.h"
#include "platform/system.h"

namespace drovane::platform {

namespace {

constexpr int kInvalidDriveError = err::kPathNotFound;

int Fail(OpKind op, const std::string& path) { return ErrorNumberFromErrno(errno, op, path.c_str()); }

}  // namespace

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      record_size_(other.record_size_),
      position_(other.position_),
      host_path_(std::move(other.host_path_)) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    record_size_ = other.record_size_;
    position_ = other.position_;
    host_path_ = std::move(other.host_path_);
  }
  return *this;
}

int RecordFile::OpenExisting(const std::string& path, std::size_t record_size) {
  if (fd_ >= 0) return err::kAccessDenied;
  if (const int e = CheckFault(OpKind::kOpen, path)) return e;
  const auto host = platform::HostPath(path);
  if (!host) return kInvalidDriveError;
  const int fd = ::open(host->c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(OpKind::kOpen, path);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return err::kAccessDenied;
  }
  if (ExclusiveSharing() && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = Fail(OpKind::kOpen, path);
    ::close(fd);
    return e;
  }
  fd_ = fd;
  record_size_ = record_size == 0 ? 1 : record_size;
  position_ = 0;
  host_path_ = *host;
  return 0;
}

int RecordFile::Create(const std::string& path, std::size_t record_size) {
  if (fd_ >= 0) return err::kAccessDenied;
  if (const int e = CheckFault(OpKind::kCreate, path)) return e;
  const auto host = platform::HostPath(path);
  if (!host) return kInvalidDriveError;
  NoteCreate(*host);
  const int fd = ::open(host->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(OpKind::kCreate, path);
  fd_ = fd;
  record_size_ = record_size == 0 ? 1 : record_size;
  position_ = 0;
  host_path_ = *host;
  return 0;
}

int RecordFile::Read(void* buf, std::int64_t max_records, std::int64_t* count) {
  *count = 0;
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kRead, host_path_)) return e;
  const auto want = static_cast<std::size_t>(max_records) * record_size_;
  auto* out = static_cast<char*>(buf);
  std::size_t got = 0;
  const auto base = static_cast<off_t>(position_ * static_cast<std::int64_t>(record_size_));
  while (got < want) {
    const ssize_t n = ::pread(fd_, out + got, want - got, base + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpKind::kRead, host_path_);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  *count = static_cast<std::int64_t>(got / record_size_);
  position_ += *count;
  return 0;
}

int RecordFile::Write(const void* buf, std::int64_t records) {
  if (fd_ < 0) return err::kBadHandle;
  if (records <= 0) return 0;
  if (const int e = CheckFault(OpKind::kWrite, host_path_)) return e;
  NoteWrite(host_path_);
  const auto want = static_cast<std::size_t>(records) * record_size_;
  const auto* in = static_cast<const char*>(buf);
  std::size_t done = 0;
  const auto base = static_cast<off_t>(position_ * static_cast<std::int64_t>(record_size_));
  while (done < want) {
    const ssize_t n = ::pwrite(fd_, in + done, want - done, base + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpKind::kWrite, host_path_);
    }
    if (n == 0) return err::kWriteError;
    done += static_cast<std::size_t>(n);
  }
  position_ += records;
  return 0;
}

int RecordFile::Seek(std::int64_t record) {
  if (fd_ < 0) return err::kBadHandle;
  if (record < 0) return err::kRangeCheck;
  position_ = record;
  return 0;
}

int RecordFile::Length(std::int64_t* records) {
  *records = 0;
  if (fd_ < 0) return err::kBadHandle;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(OpKind::kSize, host_path_);
  *records = static_cast<std::int64_t>(st.st_size) / static_cast<std::int64_t>(record_size_);
  return 0;
}

int RecordFile::AtEnd(bool* at_end) {
  std::int64_t length = 0;
  const int e = Length(&length);
  *at_end = e != 0 || position_ >= length;
  return e;
}

int RecordFile::Truncate() {
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kTruncate, host_path_)) return e;
  NoteWrite(host_path_);
  if (::ftruncate(fd_, static_cast<off_t>(position_ * static_cast<std::int64_t>(record_size_))) != 0) {
    return Fail(OpKind::kTruncate, host_path_);
  }
  return 0;
}

int RecordFile::Sync() {
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kSync, host_path_)) return e;
  if (::fsync(fd_) != 0) return Fail(OpKind::kSync, host_path_);
  NoteSync(host_path_);
  return 0;
}

int RecordFile::Close() {
  if (fd_ < 0) return err::kBadHandle;
  const int fd = std::exchange(fd_, -1);
  if (const int e = CheckFault(OpKind::kClose, host_path_)) {
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0 && errno != EINTR) return Fail(OpKind::kClose, host_path_);
  return 0;
}

int DeleteFile(const std::string& path) {
  if (const int e = CheckFault(OpKind::kDelete, path)) return e;
  const auto host = platform::HostPath(path);
  if (!host) return kInvalidDriveError;
  NoteCreate(*host);
  if (::unlink(host->c_str()) != 0) return Fail(OpKind::kDelete, path);
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (const int e = CheckFault(OpKind::kRename, from)) return e;
  const auto host_from = HostPath(from);
  const auto host_to = HostPath(to);
  if (!host_from || !host_to) return kInvalidDriveError;
  NoteCreate(*host_to);
  if (::rename(host_from->c_str(), host_to->c_str()) != 0) return Fail(OpKind::kRename, from);
  return 0;
}

bool FileExists(const std::string& path) {
  const auto host = platform::HostPath(path);
  if (!host) return false;
  struct stat st {};
  return ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int SyncDirectory(const std::string& dir) {
  const auto host = HostPath(dir.empty() ? std::string(".") : dir);
  if (!host) return kInvalidDriveError;
  if (const int e = CheckFault(OpKind::kSync, *host)) return e;
  const int fd = ::open(host->empty() ? "." : host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int CopyPermissions(const std::string& from, const std::string& to) {
  const auto host_from = HostPath(from);
  const auto host_to = HostPath(to);
  if (!host_from || !host_to) return kInvalidDriveError;
  struct stat st {};
  if (::stat(host_from->c_str(), &st) != 0) return Fail(OpKind::kOther, from);
  if (::chmod(host_to->c_str(), st.st_mode & 07777) != 0) return Fail(OpKind::kOther, to);
  return 0;
}

}  // namespace drovane::platform
