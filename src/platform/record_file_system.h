// The system calls behind the host's record files (record_file_posix.cc,
// record_file_win32.cc), for host_system.cc alone. They resolve names and
// map errors; none of them is counted or failed by a test's system, which
// wraps the host's one level up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/native_handle.h"
#include "platform/operating_system.h"

namespace drovane::platform {

// OperatingSystem::IdentifyFile (file_lock_posix.cc, file_lock_win32.cc).
int IdentifyFile(const std::string& path, FileIdentity* identity);
// OperatingSystem::OpenFile: `path` as the program spells it.
int OpenHostFile(const std::string& path, OpenMode mode, OpenedFile* file);
// Removes whatever stands at the host path `host` and creates a new file
// there exclusively, with the owner and access of `replaces` when that
// names a file (else what its directory gives); `path` names it in an
// error. The new file's handle goes to `handle`.
int CreateHostFile(const std::string& host, const std::string& path, const std::string& replaces, NativeHandle* handle);
int ReadHostFile(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got);
int WriteHostFile(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset);
int StartHostWriteBack(const OpenedFile& file, std::int64_t offset, std::int64_t size, bool* unsupported);
int MeasureHostFile(const OpenedFile& file, std::int64_t* bytes);
int CutHostFile(const OpenedFile& file, std::int64_t bytes);
int FlushHostFile(const OpenedFile& file, bool data_only);
int CloseHostFile(const OpenedFile& file);
// Removes the file at the host path `host`; `path` names it in an error.
int RemoveHostFile(const std::string& host, const std::string& path);
// Renames `host_from` over `host_to` (host paths); `from` and `to` are the
// names as given, for the error and for what the system must let go first.
int RenameHostFile(const std::string& host_from, const std::string& host_to, const std::string& from,
                   const std::string& to);
int SyncHostDirectory(const std::string& dir);
// The open of a file to be held (file_lock.h): read and write, never
// through a link; a missing file is no error and leaves `*handle` as it is.
int OpenHostForHold(const std::string& host, const std::string& path, NativeHandle* handle);

}  // namespace drovane::platform
