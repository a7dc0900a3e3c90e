// The record files: the read-ahead, the collected writes and the length a
// file keeps, over the operations of the run's operating system.
#include "platform/record_file.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"

namespace drovane::platform {

namespace {

// How much is read ahead, and collected for a write, at a time.
constexpr std::size_t kIoChunk = kLargestWritePiece;
// How much of a file written behind is handed to the write-back at once:
// each request costs the system a fixed part, which a piece this large
// makes small, and the bytes are in the system's cache already, so no
// buffer of ours grows with it.
constexpr std::int64_t kWriteBackStep = 1024 * 1024;
constexpr std::int64_t kPage = 4096;

}  // namespace

RecordFile::~RecordFile() { CloseQuietly(); }

void RecordFile::CloseQuietly() {
  if (file_.handle == kNoHandle) return;
  system_->CloseFile(file_);
  file_ = OpenedFile{};
}

RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    system_ = other.system_;
    file_ = std::exchange(other.file_, OpenedFile{});
    record_size_ = other.record_size_;
    position_ = other.position_;
    length_bytes_ = other.length_bytes_;
    ahead_ = std::move(other.ahead_);
    ahead_capacity_ = std::exchange(other.ahead_capacity_, 0);
    ahead_size_ = other.ahead_size_;
    ahead_offset_ = other.ahead_offset_;
    buffer_writes_ = other.buffer_writes_;
    write_piece_ = other.write_piece_;
    write_behind_ = other.write_behind_;
    read_directly_ = other.read_directly_;
    pending_ = std::move(other.pending_);
    pending_offset_ = other.pending_offset_;
    behind_begin_ = other.behind_begin_;
    behind_end_ = other.behind_end_;
    behind_step_ = other.behind_step_;
    other.Forget();
  }
  return *this;
}

void RecordFile::Forget() {
  ahead_size_ = 0;
  pending_.clear();
  buffer_writes_ = false;
  write_piece_ = kLargestWritePiece;
  write_behind_ = false;
  read_directly_ = false;
  behind_begin_ = 0;
  behind_end_ = 0;
  behind_step_ = 0;
}

void RecordFile::WriteBehind(WriteBack when) {
  write_behind_ = true;
  behind_step_ = when == WriteBack::kInSteps ? kWriteBackStep : 0;
}

void RecordFile::Opened(OperatingSystem& system, OpenedFile file, std::size_t record_size) {
  system_ = &system;
  file_ = std::move(file);
  Forget();
  record_size_ = record_size == 0 ? 1 : record_size;
  position_ = 0;
  length_bytes_ = file_.length;
}

int RecordFile::Open(OperatingSystem& system, const std::string& path, std::size_t record_size, OpenMode mode) {
  if (file_.handle != kNoHandle) return err::kAccessDenied;
  OpenedFile opened;
  if (const int e = system.OpenFile(path, mode, &opened)) return e;
  Opened(system, std::move(opened), record_size);
  return 0;
}

int RecordFile::OpenExisting(OperatingSystem& system, const std::string& path, std::size_t record_size,
                             Sharing sharing) {
  switch (sharing) {
    case Sharing::kExclusive:
      return Open(system, path, record_size, OpenMode::kLocked);
    case Sharing::kShared:
      return Open(system, path, record_size, OpenMode::kUnlocked);
    case Sharing::kReadOnly:
      break;
  }
  return OpenForReading(system, path, record_size);
}

int RecordFile::OpenForReading(OperatingSystem& system, const std::string& path, std::size_t record_size) {
  return Open(system, path, record_size, OpenMode::kReadOnly);
}

int RecordFile::OpenEmptied(OperatingSystem& system, const std::string& path, std::size_t record_size,
                            Sharing sharing) {
  const int e = OpenExisting(system, path, record_size, sharing);
  if (e == err::kFileNotFound) return Create(system, path, record_size);
  if (e != 0) return e;
  return Truncate();
}

int RecordFile::FlushWrites() {
  if (pending_.empty()) return 0;
  const int e = WriteAt(pending_.data(), pending_.size(), pending_offset_);
  pending_.clear();
  return e;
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
  if (const int e = system_->ReadAt(file_, ahead_.get(), bytes, ahead_offset_, &got)) return e;
  ahead_size_ = got - got % record_size_;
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
  if (file_.handle == kNoHandle) return err::kBadHandle;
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
      if (const int e =
              system_->ReadAt(file_, static_cast<char*>(buf), static_cast<std::size_t>(n * rs), offset, &got)) {
        return e;
      }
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
  if (file_.handle == kNoHandle) return err::kBadHandle;
  if (records <= 0) return 0;
  const auto size = static_cast<std::size_t>(records) * record_size_;
  const auto* bytes = static_cast<const char*>(buf);
  const std::int64_t offset = position_ * static_cast<std::int64_t>(record_size_);
  UpdateReadAhead(offset, bytes, size);
  if (buffer_writes_) {
    // The collected bytes never pass a piece, so the buffer is allocated
    // once; a write of half a piece or more goes straight to the system
    // instead of being copied.
    if (!pending_.empty() && (offset != pending_offset_ + static_cast<std::int64_t>(pending_.size()) ||
                              pending_.size() + size > write_piece_)) {
      if (const int e = FlushWrites()) return e;
    }
    if (size >= write_piece_ / 2) {
      if (const int e = WriteAt(bytes, size, offset)) return e;
    } else {
      if (pending_.empty()) {
        pending_offset_ = offset;
        pending_.reserve(write_piece_);
      }
      pending_.insert(pending_.end(), bytes, bytes + size);
      if (pending_.size() >= write_piece_) {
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
  if (file_.handle == kNoHandle) return err::kBadHandle;
  if (record < 0) return err::kRangeCheck;
  position_ = record;
  return 0;
}

int RecordFile::Length(std::int64_t* records) {
  *records = 0;
  if (file_.handle == kNoHandle) return err::kBadHandle;
  *records = length_bytes_ / static_cast<std::int64_t>(record_size_);
  return 0;
}

int RecordFile::Remeasure() {
  if (file_.handle == kNoHandle) return err::kBadHandle;
  std::int64_t bytes = 0;
  if (const int e = system_->MeasureFile(file_, &bytes)) return e;
  // What this file wrote and has not yet handed to the system counts too.
  length_bytes_ = std::max(length_bytes_, bytes);
  return 0;
}

int RecordFile::AtEnd(bool* at_end) {
  std::int64_t length = 0;
  const int e = Length(&length);
  *at_end = e != 0 || position_ >= length;
  return e;
}

int RecordFile::Truncate() {
  bool grown = false;
  return Truncate(nullptr, &grown);
}

int RecordFile::Truncate(const std::int64_t* known_bytes, bool* grown) {
  *grown = false;
  if (file_.handle == kNoHandle) return err::kBadHandle;
  if (const int e = FlushWrites()) return e;
  const std::int64_t cut = position_ * static_cast<std::int64_t>(record_size_);
  std::int64_t grown_to = -1;
  if (const int e = system_->CutFile(file_, cut, known_bytes != nullptr ? *known_bytes : -1, &grown_to)) return e;
  if (grown_to >= 0) {
    length_bytes_ = std::max(length_bytes_, grown_to);
    *grown = true;
    return 0;
  }
  length_bytes_ = cut;
  ahead_size_ = 0;
  behind_end_ = std::min(behind_end_, cut / kPage * kPage);
  behind_begin_ = std::min(behind_begin_, behind_end_);
  return 0;
}

int RecordFile::Sync() { return Flush(false); }

int RecordFile::SyncData() { return Flush(true); }

int RecordFile::SyncAll(std::span<RecordFile* const> files, std::size_t* failed, bool data_only) {
  *failed = 0;
  std::vector<const OpenedFile*> opened;
  opened.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    RecordFile& file = *files[i];
    *failed = i;
    if (file.file_.handle == kNoHandle) return err::kBadHandle;
    if (const int e = file.FlushWrites()) return e;
    if (const int e = file.StartWriteBack()) return e;
    opened.push_back(&file.file_);
  }
  *failed = 0;
  if (files.empty()) return 0;
  return files.front()->system_->FlushFiles(opened, data_only, failed);
}

int RecordFile::Flush(bool data_only) {
  if (file_.handle == kNoHandle) return err::kBadHandle;
  if (const int e = FlushWrites()) return e;
  // What waits for the write-back goes with the flush's own request, so
  // that an error the system reports for it names the same file.
  if (const int e = StartWriteBack()) return e;
  return system_->FlushFile(file_, data_only);
}

int RecordFile::WriteAt(const char* bytes, std::size_t size, std::int64_t offset) {
  if (const int e = system_->WriteAt(file_, bytes, size, offset)) return e;
  if (!write_behind_) return 0;
  // Only whole pages that this write completes: a page the next write
  // still fills would be sent now and again then, and that write would
  // wait for the first. They join the pages waiting when they follow them.
  const std::int64_t begin = offset / kPage * kPage;
  const std::int64_t end = (offset + static_cast<std::int64_t>(size)) / kPage * kPage;
  if (end <= begin) return 0;
  if (begin != behind_end_) {
    if (const int e = StartWriteBack()) return e;
    behind_begin_ = begin;
  }
  behind_end_ = end;
  return behind_end_ - behind_begin_ >= behind_step_ ? StartWriteBack() : 0;
}

int RecordFile::StartWriteBack() {
  const std::int64_t begin = std::exchange(behind_begin_, behind_end_);
  if (!write_behind_ || behind_end_ <= begin) return 0;
  bool unsupported = false;
  if (const int e = system_->StartWriteBack(file_, begin, behind_end_ - begin, &unsupported)) return e;
  // A file system that cannot take the request is not asked again.
  if (unsupported) write_behind_ = false;
  return 0;
}

int RecordFile::Close() {
  if (file_.handle == kNoHandle) return err::kBadHandle;
  int flushed = FlushWrites();
  // The last pages too, so that they are on their way before the flush.
  if (flushed == 0) flushed = StartWriteBack();
  const OpenedFile file = std::exchange(file_, OpenedFile{});
  Forget();
  const int closed = system_->CloseFile(file);
  return flushed != 0 ? flushed : closed;
}

int RecordFile::Create(OperatingSystem& system, const std::string& path, std::size_t record_size,
                       const std::string& replaces) {
  if (file_.handle != kNoHandle) return err::kAccessDenied;
  // Whatever stands under the name (a stale copy, or a link planted there)
  // is removed, never written through: the new file is created afresh.
  OpenedFile created;
  if (const int e = system.CreateFile(path, replaces, &created)) return e;
  Opened(system, std::move(created), record_size);
  return 0;
}

}  // namespace drovane::platform
