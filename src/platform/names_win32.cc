// What a directory holds and what a drive stands for, on Windows: the
// system matches names without regard to case itself, and its drive
// letters are its own unless MORVA_DRIVE_X names a directory for one.
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/win32.h"

namespace drovane::platform {

bool NamesKeepCase() { return false; }

// A name the system cannot hold names nothing, as in StoredSpelling.
int NameExists(const std::string& host, bool* exists) {
  *exists = ::GetFileAttributesW(WidePath(host.empty() ? std::string(".") : host).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (*exists) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return 0;
  return ErrorNumberFromWin32(error, OpKind::kOpen);
}

// The spelling the directory stores, so that a name reads the same as on
// a system where the match is made by the program.
int StoredSpelling(const std::string& dir, const std::string& name, std::string* found) {
  *found = name;
  // Wildcards would make the lookup a search; no stored name has them.
  if (name == "." || name == ".." || name.find_first_of("*?") != std::string::npos) return 0;
  WIN32_FIND_DATAW data{};
  const HANDLE find = ::FindFirstFileW(WidePath(JoinHostPath(dir, name)).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return 0;
    return ErrorNumberFromWin32(error, OpKind::kOpen);
  }
  ::FindClose(find);
  *found = Utf8(data.cFileName);
  return 0;
}

std::optional<std::string> DriveRoot(char letter) {
  const std::wstring var = L"MORVA_DRIVE_" + std::wstring(1, static_cast<wchar_t>(letter));
  wchar_t small[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(var.c_str(), small, MAX_PATH);
  if (n >= MAX_PATH) {
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(var.c_str(), value.data(), n);
    if (n > 0 && n < value.size()) return Utf8(std::wstring_view(value.data(), n));
  } else if (n > 0) {
    return Utf8(std::wstring_view(small, n));
  }
  if (letter < 'A' || letter > 'Z' || (::GetLogicalDrives() & (1u << (letter - 'A'))) == 0) return std::nullopt;
  return std::string(1, letter) + ":/";
}

}  // namespace drovane::platform
