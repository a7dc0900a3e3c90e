// Files of fixed-size records, the only way the program touches the base.
//
// A record file reads and writes through the operating system it was opened
// with (operating_system.h): the run's own. Paths are the program's own
// spelling (backslashes or slashes, an optional drive prefix, any letter
// case). Every call returns 0 or a run-time error number; nothing here
// raises or prints, so the caller decides which failures end the run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/native_handle.h"
#include "platform/operating_system.h"

namespace drovane::platform {

// Whether an open of an existing file locks it (file_lock.h). Exclusive:
// locked in both lock families, unless this process holds the file already
// (a file that another process holds fails with "access denied"). Shared:
// no lock, so that the board software may keep the file open meanwhile.
enum class Sharing {
  kExclusive,
  kShared,
  // For a look at a base that never changes it: opened for reading only,
  // without a lock (a write fails with "bad handle").
  kReadOnly,
};

// The most a file collects of its writes before handing them over.
inline constexpr std::size_t kLargestWritePiece = 128 * 1024;

// How soon a file written behind hands its pages to the write-back.
enum class WriteBack {
  // 1 MiB of consecutive pages at a time, and the rest at the flush or
  // close: a copy written front to back, flushed at the end.
  kInSteps,
  // Each write's pages at once: the chunks of a pack in place, each
  // flushed soon after it is written.
  kEachWrite,
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();  // closes an open file, ignoring errors (the system's own
                  // lifetime must cover the file's)
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;

  // Opens an existing plain file for reading and writing, never through a
  // symbolic link ("access denied"), locked as `sharing` says.
  int OpenExisting(OperatingSystem& system, const std::string& path, std::size_t record_size,
                   Sharing sharing = Sharing::kExclusive);
  // Opens an existing plain file for reading only, without a lock and never
  // through a symbolic link (for tools that look at a base and never change
  // it; a write fails with "bad handle").
  int OpenForReading(OperatingSystem& system, const std::string& path, std::size_t record_size);
  // Creates the file afresh: whatever the name stands for (a stale file, a
  // planted link) is removed first and a new file is created exclusively.
  // It takes the permission bits, owner and group of `replaces` when that
  // names a file (the file it will be renamed over), else the owner and
  // group of its directory.
  int Create(OperatingSystem& system, const std::string& path, std::size_t record_size,
             const std::string& replaces = {});
  // Opens an existing file as OpenExisting does and empties it, keeping the
  // file itself (its owner, its permissions, the job's lock); creates it
  // when it is missing. For the files that are rebuilt under their own name.
  int OpenEmptied(OperatingSystem& system, const std::string& path, std::size_t record_size,
                  Sharing sharing = Sharing::kExclusive);
  // Collects consecutive writes and hands them to the system in large
  // pieces, until the file is closed. For new files that nobody reads
  // before they are complete (the copies of a normal pack): a write error
  // then shows at the next read, cut, flush or close of the file. `piece`
  // bytes at most are collected: a small file written in small records
  // needs no large buffer to cost few system calls.
  void BufferWrites(std::size_t piece = kLargestWritePiece) {
    buffer_writes_ = true;
    write_piece_ = std::max<std::size_t>(piece, 1);
  }
  // Has the system start writing to disk what the file is handed, without
  // waiting, as `when` says, so that its flush finds little left to do.
  // For files whose bytes are final as they are written (a copy written
  // front to back, a chunk of a pack in place): bytes written again would
  // go to disk twice. Nothing is made durable by it, but an error the
  // system reports for a request fails the write, flush or close that made
  // it, as it would fail the flush.
  void WriteBehind(WriteBack when = WriteBack::kInSteps);
  // Reads go straight to the system, never through a read-ahead: for a
  // file read in a few small scattered places, where the buffer would only
  // take memory.
  void ReadDirectly() { read_directly_ = true; }

  // Reads up to `max_records` whole records at the current position into
  // `buf`; `*count` receives how many were delivered (0 at the end). A
  // trailing partial record is never delivered.
  int Read(void* buf, std::int64_t max_records, std::int64_t* count);
  // Writes `records` whole records at the current position. A write that
  // stores fewer bytes than given is "Disk write error".
  int Write(const void* buf, std::int64_t records);
  // Moves the position to record `record`.
  int Seek(std::int64_t record);
  // Number of whole records in the file. The length is measured at the open
  // and then kept by the file's own writes and cuts: under the locks of a
  // run nobody else changes it.
  int Length(std::int64_t* records);
  // Measures the length again, for a file that another program may have
  // appended to while we held it: a board that posts without locking.
  int Remeasure();
  // True when the position is at or behind the last whole record.
  int AtEnd(bool* at_end);
  // Cuts the file at the current position.
  int Truncate();
  // The same, unless the file has grown past `*known_bytes` since it was
  // last measured: then `grown` is set and nothing is cut. Measured inside
  // the cut itself, for a file that another program may append to.
  int Truncate(const std::int64_t* known_bytes, bool* grown);
  // Makes everything written so far durable.
  int Sync();
  // Makes the bytes written so far durable, and what it takes to read them
  // back (the length), but not the modification time: for the flushes
  // between the chunks of a pack in place, whose order alone matters. The
  // last flush of a file is a Sync.
  int SyncData();
  // Makes everything written so far to each of `files` durable, as Sync
  // does, their flushes side by side (OperatingSystem::FlushFiles; every
  // file opened through the same system). Returns 0, or the error of the
  // first file in their order that failed, its index in `*failed`.
  // With `data_only` each as SyncData makes it durable, else as Sync.
  static int SyncAll(std::span<RecordFile* const> files, std::size_t* failed, bool data_only = false);

  int Close();

  bool IsOpen() const { return file_.handle != kNoHandle; }
  std::int64_t Position() const { return position_; }
  std::size_t RecordSize() const { return record_size_; }
  // The host path the file was opened under (after case matching).
  const std::string& HostPath() const { return file_.host_path; }

 private:
  int Open(OperatingSystem& system, const std::string& path, std::size_t record_size, OpenMode mode);
  void Opened(OperatingSystem& system, OpenedFile file, std::size_t record_size);
  // Hands the collected writes to the system.
  int FlushWrites();
  int Flush(bool data_only);
  // Writes at `offset`, starting the write-back when asked to.
  int WriteAt(const char* bytes, std::size_t size, std::int64_t offset);
  // Hands the pages written behind and not yet started to the write-back.
  int StartWriteBack();
  // Closes the file, if open, ignoring errors.
  void CloseQuietly();
  // Reads ahead from `record`, at least `records` records when the file
  // holds them.
  int FillReadAhead(std::int64_t record, std::int64_t records);
  // Keeps the read-ahead bytes equal to what a write at `offset` stores.
  void UpdateReadAhead(std::int64_t offset, const char* bytes, std::size_t size);
  void Forget();

  OperatingSystem* system_ = nullptr;
  OpenedFile file_;
  std::size_t record_size_ = 1;
  std::int64_t position_ = 0;      // in records
  std::int64_t length_bytes_ = 0;  // the file's length, kept by our writes
  // Sequential reads are served from one large read of the file, so a
  // block loop costs a system call per many blocks rather than per block.
  std::unique_ptr<char[]> ahead_;
  std::size_t ahead_capacity_ = 0;
  std::size_t ahead_size_ = 0;     // bytes of the file it holds
  std::int64_t ahead_offset_ = 0;  // in bytes
  bool buffer_writes_ = false;
  std::size_t write_piece_ = kLargestWritePiece;
  bool write_behind_ = false;
  bool read_directly_ = false;
  std::vector<char> pending_;
  std::int64_t pending_offset_ = 0;  // in bytes
  // Whole pages written behind whose write-back is not yet started, in
  // bytes: started together once they make a large piece.
  std::int64_t behind_begin_ = 0;
  std::int64_t behind_end_ = 0;
  std::int64_t behind_step_ = 0;  // bytes that make a request
};

}  // namespace drovane::platform
