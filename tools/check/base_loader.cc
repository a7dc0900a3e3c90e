#include "check/base_loader.h"

#include <algorithm>

#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "platform/system.h"

namespace drovane::check {

namespace {

// Releases the base directory lock on every way out of the load.
class DirectoryLock {
 public:
  DirectoryLock(platform::OperatingSystem& system, const std::string& dir) : system_(system) {
    if (const int e = system.LockDirectory(dir)) throw ReadFailure{e, dir.empty() ? std::string(".") : dir};
  }
  ~DirectoryLock() { system_.ReleaseDirectoryLock(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  platform::OperatingSystem& system_;
};

void Require(int code, const std::string& path) {
  if (code != 0) throw ReadFailure{code, path};
}

// Reads a whole file of T records; the shape tells what it held.
template <typename T>
std::vector<T> ReadRecords(platform::OperatingSystem& system, const std::string& path, FileShape* shape) {
  platform::RecordFile file;
  Require(file.OpenForReading(system, path, 1), path);
  std::int64_t bytes = 0;
  Require(file.Length(&bytes), path);
  shape->record_size = sizeof(T);
  shape->records = bytes / static_cast<std::int64_t>(sizeof(T));
  shape->extra_bytes = bytes % static_cast<std::int64_t>(sizeof(T));
  std::vector<T> records(static_cast<std::size_t>(shape->records));
  const std::int64_t want = shape->records * static_cast<std::int64_t>(sizeof(T));
  std::int64_t got = 0;
  if (want > 0) Require(file.Read(records.data(), want, &got), path);
  // A file that shrank while it was read is a read error: the caller must
  // not take a short read for the whole file.
  if (got != want) throw ReadFailure{err::kReadError, path};
  Require(file.Close(), path);
  return records;
}

// The shape of a file without reading its records.
FileShape MeasureFile(platform::OperatingSystem& system, const std::string& path, const char* name,
                      std::size_t record_size) {
  platform::RecordFile file;
  Require(file.OpenForReading(system, path, 1), path);
  std::int64_t bytes = 0;
  Require(file.Length(&bytes), path);
  Require(file.Close(), path);
  const auto size = static_cast<std::int64_t>(record_size);
  return FileShape{name, record_size, bytes / size, bytes % size};
}

std::optional<FileShape> MeasureIfPresent(platform::OperatingSystem& system, const std::string& path, const char* name,
                                          std::size_t record_size) {
  if (!system.FileExists(path)) return std::nullopt;
  return MeasureFile(system, path, name, record_size);
}

void ReadBoardNames(platform::OperatingSystem& system, const std::string& path, LoadedBase& base) {
  if (!system.FileExists(path)) return;
  FileShape shape{names::kMsgCfg};
  const auto boards = ReadRecords<BoardRecord>(system, path, &shape);
  for (std::size_t b = 0; b < boards.size() && b < base.board_names.size(); ++b) {
    base.board_names[b] = std::string(boards[b].Name.View());
  }
}

// The records of `header`'s range that lie inside MSGTXT.BBS.
MessageText ReadText(platform::RecordFile& txt, const std::string& path, const LoadedBase& base, std::int64_t header) {
  MessageText text;
  text.header = header;
  const HdrRecord& h = base.headers[static_cast<std::size_t>(header)];
  const std::int64_t start = h.StartRec.Get();
  // Clips the range to the file: start 98 with 5 records in a file of 100 ends at 100, so records
  // 98 and 99 are read. A negative count, or a start at or past the end, gives an empty text
  // instead of an error.
  const std::int64_t end =
      std::min<std::int64_t>(start + std::max<std::int64_t>(h.NumRecs.Get(), 0), base.text_records);
  if (end <= start) return text;
  text.records.resize(static_cast<std::size_t>(end - start));
  // Seek and Read count in text records here, so `txt` must have been opened with kTxtSize.
  Require(txt.Seek(start), path);
  std::int64_t got = 0;
  Require(txt.Read(text.records.data(), end - start, &got), path);
  text.records.resize(static_cast<std::size_t>(got));
  return text;
}

}  // namespace

LoadedBase LoadBase(const BaseLocation& where, const LoadRequest& request) {
  LoadedBase base;
  base.where = where;
  const auto in_base = [&](const char* name) { return where.msg_path + name; };

  platform::OperatingSystem& system = *where.system;
  const DirectoryLock lock(system, where.msg_path);
  base.base_files.resize(5);
  base.headers = ReadRecords<HdrRecord>(system, in_base(names::kMsgHdr), &base.base_files[0]);
  base.base_files[0].name = names::kMsgHdr;
  base.base_files[1] = MeasureFile(system, in_base(names::kMsgTxt), names::kMsgTxt, kTxtSize);
  base.text_records = base.base_files[1].records;
  base.index = ReadRecords<IdxRecord>(system, in_base(names::kMsgIdx), &base.base_files[2]);
  base.base_files[2].name = names::kMsgIdx;
  base.names = ReadRecords<MsgToIdxRecord>(system, in_base(names::kMsgToIdx), &base.base_files[3]);
  base.base_files[3].name = names::kMsgToIdx;
  base.info = ReadRecords<InfoRecord>(system, in_base(names::kMsgInfo), &base.base_files[4]);
  base.base_files[4].name = names::kMsgInfo;

  base.lastread = MeasureIfPresent(system, in_base(names::kLastRead), names::kLastRead, kLastReadSize);
  base.users = MeasureIfPresent(system, in_base(names::kUsers), names::kUsers, kUserSize);
  base.journal_pending = system.FileExists(in_base(names::kJournal));
  Require(InspectInPlaceRecord(system, in_base(kInPlaceProgressName), &base.in_place_record),
          in_base(kInPlaceProgressName));
  RestoreStart restore;
  Require(InspectRestoreRecord(system, in_base(names::kRestoreRecord), &base.restore_record, &restore),
          in_base(names::kRestoreRecord));
  if (base.restore_record == RestoreRecordState::kInterrupted) {
    RestoreFound found;
    for (std::size_t f = 0; f < kRestoreFiles; ++f) {
      const FileShape& shape = base.base_files[f];
      found.sizes[f] = shape.records * static_cast<std::int64_t>(shape.record_size) + shape.extra_bytes;
    }
    const auto first = static_cast<std::size_t>(
        std::min<std::int64_t>(FirstRestoredHeader(restore), static_cast<std::int64_t>(base.headers.size())));
    const std::size_t last = std::min(base.headers.size(), first + restore.headers.size() + 1);
    found.appended.assign(base.headers.begin() + static_cast<std::ptrdiff_t>(first),
                          base.headers.begin() + static_cast<std::ptrdiff_t>(last));
    const FileShape& info = base.base_files[4];
    found.info_bytes = info.records * static_cast<std::int64_t>(kInfoSize) + info.extra_bytes;
    if (!base.info.empty()) found.info = base.info.front();
    base.restore_posted_since = !OnlyTheRestoreWrote(restore, found);
  }
  if (request.board_names) ReadBoardNames(system, where.sys_path + names::kMsgCfg, base);

  HeaderSelection selection;
  if (request.text_of) {
    for (std::size_t k = 0; k < base.headers.size(); ++k) {
      if (base.headers[k].MsgNum.Get() == *request.text_of) selection.push_back(static_cast<std::int64_t>(k));
    }
  } else if (request.texts_of) {
    selection = request.texts_of(base.headers);
  }
  if (request.text_of || request.texts_of) {
    const std::string path = in_base(names::kMsgTxt);
    platform::RecordFile txt;
    Require(txt.OpenForReading(system, path, kTxtSize), path);
    base.texts.reserve(selection.size());
    for (const std::int64_t k : selection) base.texts.push_back(ReadText(txt, path, base, k));
    Require(txt.Close(), path);
  }
  return base;
}

}  // namespace drovane::check
