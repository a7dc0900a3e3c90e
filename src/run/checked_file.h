// A record file whose every operation is checked: a failure raises a
// run-time failure with the error number, the caller's location and the
// name of the file. It opens through the run's operating system
// (RunContext::Os), whose lifetime must cover the file's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/record_file.h"
#include "run/failure.h"

namespace drovane {

class CheckedFile {
 public:
  // Opens an existing file, locked as `sharing` says (record_file.h);
  // without a location the error is returned instead of raised (for the
  // opens that may fail without ending the run). A pending error of an
  // unchecked write is returned as the open's error.
  int TryOpenExisting(platform::OperatingSystem& system, const std::string& path, std::size_t record_size,
                      platform::Sharing sharing = platform::Sharing::kExclusive);
  // Raises the error `code` a TryOpenExisting returned, naming its file, or
  // the file of the pending error it returned.
  [[noreturn]] void RaiseOpenFailure(int code, Location where) const;
  void OpenExisting(platform::OperatingSystem& system, const std::string& path, std::size_t record_size, Location where,
                    platform::Sharing sharing = platform::Sharing::kExclusive);
  // Creates a new file afresh (RecordFile::Create): a copy that will be
  // renamed over `replaces` takes that file's permissions and owner.
  void Create(platform::OperatingSystem& system, const std::string& path, std::size_t record_size, Location where,
              const std::string& replaces = {});
  // Empties an existing file in place, or creates it (RecordFile::OpenEmptied).
  void OpenEmptied(platform::OperatingSystem& system, const std::string& path, std::size_t record_size, Location where,
                   platform::Sharing sharing = platform::Sharing::kExclusive);
  // Writes go to the system in large pieces until the close (new files that
  // are read only once complete); see RecordFile::BufferWrites.
  void BufferWrites(std::size_t piece = platform::kLargestWritePiece) { file_.BufferWrites(piece); }
  // See RecordFile::WriteBehind.
  void WriteBehind(platform::WriteBack when = platform::WriteBack::kInSteps) { file_.WriteBehind(when); }
  // See RecordFile::ReadDirectly.
  void ReadDirectly() { file_.ReadDirectly(); }

  // Reads up to `max_records`; returns how many whole records were read.
  std::int64_t Read(void* buf, std::int64_t max_records, Location where);
  void Write(const void* buf, std::int64_t records, Location where);
  void Seek(std::int64_t record, Location where);
  std::int64_t Length(Location where);
  // The length measured again (platform::RecordFile::Remeasure).
  std::int64_t Remeasure(Location where);
  bool AtEnd(Location where);
  void Truncate(Location where);
  // Cuts the file at the current position unless it holds more than
  // `known_records` whole records now; true when it cut.
  bool TruncateUnlessGrown(std::int64_t known_records, Location where);
  void Sync(Location where);
  // RecordFile::SyncData.
  void SyncData(Location where);
  // Syncs every one of `files` (RecordFile::SyncAll: their flushes side by
  // side); a failure names the first file in their order that failed.
  static void SyncAll(std::span<CheckedFile* const> files, Location where, bool data_only = false);
  void Close(Location where);

  // Typed forms for record structs. A struct of another size than the
  // file's records would move records out of step with the buffer: that
  // fails at `where` with err::kRangeCheck, naming the file, before a byte
  // moves, in every build.
  template <typename T>
  std::int64_t ReadRecords(T* buf, std::int64_t max_records, Location where) {
    CheckRecordSize(sizeof(T), where);
    return Read(buf, max_records, where);
  }
  template <typename T>
  void WriteRecords(const T* buf, std::int64_t records, Location where) {
    CheckRecordSize(sizeof(T), where);
    Write(buf, records, where);
  }

  bool IsOpen() const { return file_.IsOpen(); }
  // The path of the last open or creation.
  const std::string& Path() const { return path_; }
  // The bytes of one record, as the last open gave them.
  std::size_t RecordSize() const { return file_.RecordSize(); }
  std::int64_t Position() const { return file_.Position(); }

 private:
  // Fails with a pending error of an unchecked write first, as every checked
  // operation does.
  static void CheckPending(Location where);
  // Fails unless an open file's records are `size` bytes; a closed file is
  // left to the operation, which fails on it.
  void CheckRecordSize(std::size_t size, Location where) const;

  platform::RecordFile file_;
  // The path of the last open or creation, which a failure names.
  std::string path_;
};

// Checked forms of the directory operations; a failure names `path`, or
// `from` for a rename.
void DeleteFileChecked(platform::OperatingSystem& system, const std::string& path, Location where);
void RenameFileChecked(platform::OperatingSystem& system, const std::string& from, const std::string& to,
                       Location where);

}  // namespace drovane
