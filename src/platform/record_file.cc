#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/fault_injection.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/system.h"

namespace drovane::platform {

namespace {

int Fail(OpKind op, const std::string& path) { return ErrorNumberFromErrno(errno, op, path.c_str()); }

// How much is read ahead, and written behind, at a time.
constexpr std::size_t kIoChunk = 128 * 1024;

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

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    record_size_ = other.record_size_;
    position_ = other.position_;
    length_bytes_ = other.length_bytes_;
    host_path_ = std::move(other.host_path_);
    ahead_ = std::move(other.ahead_);
    ahead_capacity_ = std::exchange(other.ahead_capacity_, 0);
    ahead_size_ = other.ahead_size_;
    ahead_offset_ = other.ahead_offset_;
    buffer_writes_ = other.buffer_writes_;
    write_behind_ = other.write_behind_;
    read_directly_ = other.read_directly_;
    pending_ = std::move(other.pending_);
    pending_offset_ = other.pending_offset_;
    other.Forget();
  }
  return *this;
}

void RecordFile::Forget() {
  ahead_size_ = 0;
  pending_.clear();
  buffer_writes_ = false;
  write_behind_ = false;
  read_directly_ = false;
}

int RecordFile::Open(const std::string& path, std::size_t record_size, int flags, bool lock) {
  if (fd_ >= 0) return err::kAccessDenied;
  if (const int e = CheckFault(OpKind::kOpen, path)) return e;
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
  if (lock && !IsHeldByThisProcess(st.st_dev, st.st_ino)) {
    if (const int e = LockWholeFile(fd)) {
      ::close(fd);
      return e;
    }
  }
  fd_ = fd;
  Forget();
  record_size_ = record_size == 0 ? 1 : record_size;
  position_ = 0;
  length_bytes_ = static_cast<std::int64_t>(st.st_size);
  host_path_ = host;
  return 0;
}

int RecordFile::OpenExisting(const std::string& path, std::size_t record_size, Sharing sharing) {
  if (sharing == Sharing::kReadOnly) return OpenForReading(path, record_size);
  return Open(path, record_size, O_RDWR, sharing == Sharing::kExclusive);
}

int RecordFile::OpenForReading(const std::string& path, std::size_t record_size) {
  return Open(path, record_size, O_RDONLY, false);
}

int RecordFile::Create(const std::string& path, std::size_t record_size, const std::string& replaces) {
  if (fd_ >= 0) return err::kAccessDenied;
  if (const int e = CheckFault(OpKind::kCreate, path)) return e;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  NoteCreate(host);
  // Whatever stands under the name (a stale copy, or a link planted there)
  // is removed, never written through: the new file is created afresh.
  if (::unlink(host.c_str()) != 0 && errno != ENOENT) return Fail(OpKind::kCreate, path);
  const int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(OpKind::kCreate, path);
  if (const int e = TakeOwnership(fd, host, replaces)) {
    ::close(fd);
    ::unlink(host.c_str());
    return e;
  }
  fd_ = fd;
  Forget();
  record_size_ = record_size == 0 ? 1 : record_size;
  position_ = 0;
  length_bytes_ = 0;
  host_path_ = host;
  return 0;
}

int RecordFile::OpenEmptied(const std::string& path, std::size_t record_size, Sharing sharing) {
  const int e = OpenExisting(path, record_size, sharing);
  if (e == err::kFileNotFound) return Create(path, record_size);
  if (e != 0) return e;
  return Truncate();
}

int RecordFile::FlushWrites() {
  if (pending_.empty()) return 0;
  const int e = WriteAt(pending_.data(), pending_.size(), pending_offset_);
  pending_.clear();
  return e;
}

int RecordFile::WriteAt(const char* bytes, std::size_t size, std::int64_t offset) {
  if (const int e = WriteAllAt(fd_, bytes, size, offset, host_path_)) return e;
#ifdef __linux__
  // Only a head start for the flush that follows: a failure here shows
  // again at that flush, which reports it.
  // Only whole pages that this write completes: a page the next write
  // still fills would be sent now and again then, and that write would
  // wait for the first.
  if (write_behind_) {
    constexpr std::int64_t kPage = 4096;
    const std::int64_t begin = offset / kPage * kPage;
    const std::int64_t end = (offset + static_cast<std::int64_t>(size)) / kPage * kPage;
    if (end > begin) {
      ::sync_file_range(fd_, static_cast<off_t>(begin), static_cast<off_t>(end - begin), SYNC_FILE_RANGE_WRITE);
    }
  }
#endif
  return 0;
}

int RecordFile::FillReadAhead(std::int64_t record, std::int64_t records) {
  const auto rs = static_cast<std::int64_t>(record_size_);
  // A whole number of the caller's blocks, so that no block is split over
  // two pieces and read twice; never past the length the file has, so that
  // the end costs no read that returns nothing.
  std::int64_t piece = static_cast<std::int64_t>(kIoChunk) / rs;
  piece = records < piece ? piece - piece % records : records;
  piece = std::max<std::int64_t>(std::min(piece, length_bytes_ / rs - record), 1);
  const auto bytes = static_cast<std::size_t>(piece * rs);
  if (bytes > ahead_capacity_) {
    // Not value-initialised: every byte delivered is read into it first.
    ahead_.reset(new char[bytes]);
    ahead_capacity_ = bytes;
  }
  ahead_offset_ = record * rs;
  ahead_size_ = 0;
  std::size_t got = 0;
  if (const int e = ReadAllAt(ahead_.get(), bytes, ahead_offset_, &got)) return e;
  ahead_size_ = got - got % record_size_;
  return 0;
}

int RecordFile::ReadAllAt(char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = ::pread(fd_, bytes + *got, size - *got, static_cast<off_t>(offset) + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(OpKind::kRead, host_path_);
    }
    // Only a file cut short behind our back ends early.
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return 0;
}

void RecordFile::UpdateReadAhead(std::int64_t offset, const char* bytes, std::size_t size) {
  if (ahead_size_ == 0) return;
  const std::int64_t begin = std::max(offset, ahead_offset_);
  const std::int64_t end =
      std::min(offset + static_cast<std::int64_t>(size), ahead_offset_ + static_cast<std::int64_t>(ahead_size_));
  if (begin < end) {
    std::memcpy(ahead_.get() + (begin - ahead_offset_), bytes + (begin - offset),
                static_cast<std::size_t>(end - begin));
  }
}

int RecordFile::Read(void* buf, std::int64_t max_records, std::int64_t* count) {
  *count = 0;
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kRead, host_path_)) return e;
  const auto rs = static_cast<std::int64_t>(record_size_);
  const std::int64_t n = std::min(max_records, length_bytes_ / rs - position_);
  if (n <= 0) return 0;
  const std::int64_t offset = position_ * rs;
  const auto ahead_end = ahead_offset_ + static_cast<std::int64_t>(ahead_size_);
  if (offset < ahead_offset_ || offset + n * rs > ahead_end) {
    // Collected writes that the read covers must be in the file first;
    // those before it (a file compacted towards its start) may wait.
    const auto pending_end = pending_offset_ + static_cast<std::int64_t>(pending_.size());
    if (!pending_.empty() && pending_end > offset) {
      if (const int e = FlushWrites()) return e;
    }
    if (read_directly_ || n >= std::max<std::int64_t>(static_cast<std::int64_t>(kIoChunk) / rs, 1)) {
      // A read as large as a piece goes straight into the caller's buffer:
      // a copy through the read-ahead would gain nothing.
      std::size_t got = 0;
      if (const int e = ReadAllAt(static_cast<char*>(buf), static_cast<std::size_t>(n * rs), offset, &got)) return e;
      *count = static_cast<std::int64_t>(got) / rs;
      position_ += *count;
      return 0;
    }
    if (const int e = FillReadAhead(position_, n)) return e;
  }
  // A file cut short behind our back delivers what it still holds.
  const std::int64_t have = std::min(n, (ahead_offset_ + static_cast<std::int64_t>(ahead_size_) - offset) / rs);
  if (have <= 0) return 0;
  std::memcpy(buf, ahead_.get() + (offset - ahead_offset_), static_cast<std::size_t>(have * rs));
  *count = have;
  position_ += have;
  return 0;
}

int RecordFile::Write(const void* buf, std::int64_t records) {
  if (fd_ < 0) return err::kBadHandle;
  if (records <= 0) return 0;
  if (const int e = CheckFault(OpKind::kWrite, host_path_)) return e;
  NoteWrite(host_path_);
  const auto size = static_cast<std::size_t>(records) * record_size_;
  const auto* bytes = static_cast<const char*>(buf);
  const std::int64_t offset = position_ * static_cast<std::int64_t>(record_size_);
  UpdateReadAhead(offset, bytes, size);
  if (buffer_writes_) {
    // The collected bytes never pass a piece, so the buffer is allocated
    // once; a write of half a piece or more goes straight to the system
    // instead of being copied.
    if (!pending_.empty() &&
        (offset != pending_offset_ + static_cast<std::int64_t>(pending_.size()) || pending_.size() + size > kIoChunk)) {
      if (const int e = FlushWrites()) return e;
    }
    if (size >= kIoChunk / 2) {
      if (const int e = WriteAt(bytes, size, offset)) return e;
    } else {
      if (pending_.empty()) {
        pending_offset_ = offset;
        pending_.reserve(kIoChunk);
      }
      pending_.insert(pending_.end(), bytes, bytes + size);
      if (pending_.size() >= kIoChunk) {
        if (const int e = FlushWrites()) return e;
      }
    }
  } else if (const int e = WriteAt(bytes, size, offset)) {
    return e;
  }
  position_ += records;
  length_bytes_ = std::max(length_bytes_, offset + static_cast<std::int64_t>(size));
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
  *records = length_bytes_ / static_cast<std::int64_t>(record_size_);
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
  if (const int e = FlushWrites()) return e;
  const std::int64_t cut = position_ * static_cast<std::int64_t>(record_size_);
  if (::ftruncate(fd_, static_cast<off_t>(cut)) != 0) return Fail(OpKind::kTruncate, host_path_);
  length_bytes_ = cut;
  ahead_size_ = 0;
  return 0;
}

int RecordFile::Sync() { return Flush(false); }

int RecordFile::SyncData() { return Flush(true); }

int RecordFile::Flush(bool data_only) {
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kSync, host_path_)) return e;
  if (const int e = FlushWrites()) return e;
  if ((data_only ? ::fdatasync(fd_) : ::fsync(fd_)) != 0) return Fail(OpKind::kSync, host_path_);
  NoteSync(host_path_);
  return 0;
}

int RecordFile::Close() {
  if (fd_ < 0) return err::kBadHandle;
  if (const int e = CheckFault(OpKind::kClose, host_path_)) {
    ::close(std::exchange(fd_, -1));
    Forget();
    return e;
  }
  const int flushed = FlushWrites();
  const int fd = std::exchange(fd_, -1);
  Forget();
  if (flushed != 0) {
    ::close(fd);
    return flushed;
  }
  if (::close(fd) != 0 && errno != EINTR) return Fail(OpKind::kClose, host_path_);
  return 0;
}

int DeleteFile(const std::string& path) {
  if (const int e = CheckFault(OpKind::kDelete, path)) return e;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  NoteCreate(host);
  if (::unlink(host.c_str()) != 0) return Fail(OpKind::kDelete, path);
  return 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (const int e = CheckFault(OpKind::kRename, from)) return e;
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  NoteCreate(host_to);
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) return Fail(OpKind::kRename, from);
  return 0;
}

bool FileExists(const std::string& path) {
  FileIdentity identity;
  return IdentifyFile(path, &identity) == 0 && identity.is_regular;
}

int SyncDirectory(const std::string& dir) {
  std::string host;
  if (const int e = ResolveHostPath(dir.empty() ? std::string(".") : dir, &host)) return e;
  if (const int e = CheckFault(OpKind::kSync, host)) return e;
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
