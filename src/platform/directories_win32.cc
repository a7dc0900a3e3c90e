// Directories and hard links on Windows: CreateDirectoryW, CreateHardLinkW,
// and a removal that takes a reparse point (a link, a junction) as itself.
#include <string>

#include "platform/directories_system.h"
#include "platform/error_numbers.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Removes one entry: a reparse point or a file as itself, a directory with
// everything under it.
int RemoveEntry(const std::wstring& wide, const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == kNoAttributes) {
    const DWORD error = ::GetLastError();
    return IsMissing(error) ? 0 : ErrorNumberFromWin32(error, OpKind::kDelete, path.c_str());
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !directory) {
    const BOOL done = directory ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str());
    if (!done && !IsMissing(::GetLastError())) return LastError(OpKind::kDelete, path);
    return 0;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((wide + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    int error = 0;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      error = RemoveEntry(wide + L"\\" + name, path);
    } while (error == 0 && ::FindNextFileW(search, &found));
    ::FindClose(search);
    if (error != 0) return error;
  }
  if (!::RemoveDirectoryW(wide.c_str()) && !IsMissing(::GetLastError())) return LastError(OpKind::kDelete, path);
  return 0;
}

}  // namespace

bool IsHostDirectory(const std::string& host) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(host.empty() ? std::string(".") : host).c_str());
  return attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The directory takes what its parent hands down, as a new file with none
// to replace does: Windows keeps no mode bits to give it.
int MakeHostDirectory(const std::string& host, const std::string& path, const std::string& /*host_like*/) {
  if (::CreateDirectoryW(WidePath(host).c_str(), nullptr)) return 0;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return err::kAccessDenied;
  return LastError(OpKind::kCreate, path);
}

int RemoveHostTree(const std::string& host, const std::string& path) { return RemoveEntry(WidePath(host), path); }

int RenameHostDirectory(const std::string& host_from, const std::string& host_to, const std::string& path) {
  // Without MOVEFILE_REPLACE_EXISTING: nothing standing under `to` is
  // replaced. Written through, as the renames of files are.
  if (::MoveFileExW(WidePath(host_from).c_str(), WidePath(host_to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return err::kAccessDenied;
  return ErrorNumberFromWin32(error, OpKind::kRename, path.c_str());
}

// No hard link is made: the files a job links are the ones it holds, and a
// name of a file that is open stays, pending deletion, until the last handle
// to the file is closed, so the kept base could not be removed or replaced
// while the job runs (a directory holding such a name is never empty). The
// caller copies instead, as on a file system without links.
int LinkHostFile(const std::string& host_from, const std::string&, const std::string& path, bool* linked) {
  *linked = false;
  const DWORD attributes = ::GetFileAttributesW(WidePath(host_from).c_str());
  if (attributes == kNoAttributes) return LastError(OpKind::kLink, path);
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) return err::kAccessDenied;
  return 0;
}

}  // namespace drovane::platform
