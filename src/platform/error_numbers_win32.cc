// The error numbers of Windows error codes, and what error_numbers.cc asks
// of Windows.
#include <string>

#include "platform/error_numbers.h"
#include "platform/error_numbers_system.h"
#include "platform/win32.h"

namespace drovane::platform {

bool IsDirectory(const std::string& dir) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(dir).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring WidePath(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  for (auto& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Past the classic length limit (that of a directory, a file name short
  // of the whole) the system takes a path only in its extended form, which
  // is absolute and taken as it stands: made whole first, "." and ".."
  // worked out as the system would.
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  if (wide.size() < kClassicLimit || wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

int ErrorNumberFromWin32(DWORD error, OpKind op, const char* path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      if (path != nullptr && !DirectoryOfExists(path)) return err::kPathNotFound;
      return err::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_DIRECTORY:
      return err::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return err::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      // A directory where a file is opened is refused as POSIX refuses it
      // (EISDIR): no permission is missing.
      if (path != nullptr && NamesADirectory(path)) return err::kAccessDenied;
      return err::kPermissionDenied;
    case ERROR_SHARING_VIOLATION:  // another open's share mode keeps us out
    case ERROR_LOCK_VIOLATION:
      return err::kHeldByOther;
    case ERROR_FILE_EXISTS:  // a name that an exclusive creation found taken
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANT_ACCESS_FILE:  // a reparse point where a file was expected
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_INVALID_NAME:
    case ERROR_BUSY:
      return err::kAccessDenied;
    case ERROR_INVALID_HANDLE:
      return err::kBadHandle;
    case ERROR_NOT_SAME_DEVICE:
      return err::kNotSameDevice;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return err::kWriteError;
    case ERROR_WRITE_PROTECT:
      return err::kWriteProtected;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return err::kOutOfMemory;
    default:
      return UnknownError(op);
  }
}

}  // namespace drovane::platform
