#include "run/checked_file.h"

#include <vector>

#include "platform/error_numbers.h"

namespace drovane {

void CheckedFile::CheckPending(Location where) { RaisePendingError(where); }

void CheckedFile::CheckRecordSize(std::size_t size, Location where) const {
  if (file_.IsOpen() && size != file_.RecordSize()) RaiseFailure(err::kRangeCheck, where, path_);
}

int CheckedFile::TryOpenExisting(platform::OperatingSystem& system, const std::string& path, std::size_t record_size,
                                 platform::Sharing sharing) {
  // The open fails with a pending error, and its failure names the file
  // whose write left it.
  if (const int pending = TakePendingError(&path_)) return pending;
  path_ = path;
  return file_.OpenExisting(system, path, record_size, sharing);
}

void CheckedFile::RaiseOpenFailure(int code, Location where) const {
  if (path_.empty()) RaiseFailure(code, where);
  RaiseFailure(code, where, path_);
}

void CheckedFile::OpenExisting(platform::OperatingSystem& system, const std::string& path, std::size_t record_size,
                               Location where, platform::Sharing sharing) {
  CheckPending(where);
  path_ = path;
  Check(file_.OpenExisting(system, path, record_size, sharing), where, path_);
}

void CheckedFile::Create(platform::OperatingSystem& system, const std::string& path, std::size_t record_size,
                         Location where, const std::string& replaces) {
  CheckPending(where);
  path_ = path;
  Check(file_.Create(system, path, record_size, replaces), where, path_);
}

void CheckedFile::OpenEmptied(platform::OperatingSystem& system, const std::string& path, std::size_t record_size,
                              Location where, platform::Sharing sharing) {
  CheckPending(where);
  path_ = path;
  Check(file_.OpenEmptied(system, path, record_size, sharing), where, path_);
}

std::int64_t CheckedFile::Read(void* buf, std::int64_t max_records, Location where) {
  CheckPending(where);
  std::int64_t count = 0;
  Check(file_.Read(buf, max_records, &count), where, path_);
  // A short count is no failure: reading 1300 records by 512 gives 512, 512 and 276. A caller that
  // needs them all must compare.
  return count;
}

void CheckedFile::Write(const void* buf, std::int64_t records, Location where) {
  CheckPending(where);
  Check(file_.Write(buf, records), where, path_);
}

void CheckedFile::Seek(std::int64_t record, Location where) {
  CheckPending(where);
  Check(file_.Seek(record), where, path_);
}

std::int64_t CheckedFile::Length(Location where) {
  CheckPending(where);
  std::int64_t records = 0;
  Check(file_.Length(&records), where, path_);
  return records;
}

std::int64_t CheckedFile::Remeasure(Location where) {
  CheckPending(where);
  Check(file_.Remeasure(), where, path_);
  return Length(where);
}

bool CheckedFile::AtEnd(Location where) {
  CheckPending(where);
  bool at_end = true;
  Check(file_.AtEnd(&at_end), where, path_);
  return at_end;
}

void CheckedFile::Truncate(Location where) {
  CheckPending(where);
  // Takes no length: the in-place text rebuild seeks to the cut first.
  Check(file_.Truncate(), where, path_);
}

bool CheckedFile::TruncateUnlessGrown(std::int64_t known_records, Location where) {
  CheckPending(where);
  const std::int64_t known_bytes = (known_records + 1) * static_cast<std::int64_t>(RecordSize()) - 1;
  bool grown = false;
  Check(file_.Truncate(&known_bytes, &grown), where, path_);
  return !grown;
}

void CheckedFile::Sync(Location where) {
  CheckPending(where);
  Check(file_.Sync(), where, path_);
}

void CheckedFile::SyncAll(std::span<CheckedFile* const> files, Location where, bool data_only) {
  CheckPending(where);
  std::vector<platform::RecordFile*> records;
  records.reserve(files.size());
  for (CheckedFile* file : files) records.push_back(&file->file_);
  std::size_t failed = 0;
  if (const int e = platform::RecordFile::SyncAll(records, &failed, data_only)) {
    Check(e, where, files[failed]->path_);
  }
}

void CheckedFile::SyncData(Location where) {
  CheckPending(where);
  Check(file_.SyncData(), where, path_);
}

void CheckedFile::Close(Location where) {
  CheckPending(where);
  // With buffered writes, a failed write may show only here.
  Check(file_.Close(), where, path_);
}

void DeleteFileChecked(platform::OperatingSystem& system, const std::string& path, Location where) {
  RaisePendingError(where);
  Check(system.DeleteFile(path), where, path);
}

void RenameFileChecked(platform::OperatingSystem& system, const std::string& from, const std::string& to,
                       Location where) {
  RaisePendingError(where);
  Check(system.RenameFile(from, to), where, from);
}

}  // namespace drovane
