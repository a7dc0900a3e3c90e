// Holds, locks and identities on Windows. The lock is the share mode of the
// open: it shares neither reading nor writing, which the board's DOS share
// modes see as a file in use. It shares deletion alone, so that the job's
// own renames can replace a file it holds, as they can on POSIX.
#include <string>

#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/record_file_system.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

// The file's last write as nanoseconds since 1601.
std::int64_t Nanoseconds(const FILETIME& t) {
  const auto ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<std::int64_t>(ticks) * 100;
}

int Describe(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return ErrorNumberFromWin32(::GetLastError(), OpKind::kSize);
  identity->exists = true;
  identity->is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  identity->is_regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                         ::GetFileType(handle) == FILE_TYPE_DISK;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  identity->mtime_ns = Nanoseconds(info.ftLastWriteTime);
  return 0;
}

}  // namespace

void CloseQuietly(NativeHandle handle) {
  if (handle != kNoHandle) ::CloseHandle(ToHandle(handle));
}

int IdentifyFile(const std::string& path, FileIdentity* identity) {
  *identity = FileIdentity{};
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  // Attributes alone: an open that asks for no data conflicts with no
  // share mode, so a file the board holds can still be looked at.
  const HANDLE handle = ::CreateFileW(WidePath(host).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;
    return ErrorNumberFromWin32(error, OpKind::kOpen, path.c_str());
  }
  const int e = Describe(handle, identity);
  ::CloseHandle(handle);
  return e;
}

int IdentifyOpenFile(NativeHandle file, FileIdentity* identity) {
  *identity = FileIdentity{};
  return Describe(ToHandle(file), identity);
}

int LockWholeFile(NativeHandle) { return 0; }

int OpenHostForHold(const std::string& host, const std::string& path, NativeHandle* handle) {
  const HANDLE h = ::CreateFileW(WidePath(host).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int e = LastError(OpKind::kOpen, path);
    return e == err::kFileNotFound ? 0 : e;
  }
  *handle = FromHandle(h);
  return 0;
}

}  // namespace drovane::platform
