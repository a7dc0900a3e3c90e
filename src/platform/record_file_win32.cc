// The record files on Windows: handles, and reads and writes at an offset
// given with each call.
#include <aclapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/operating_system.h"
#include "platform/record_file_system.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// The largest piece one call moves.
constexpr std::size_t kMostPerCall = 1u << 30;

// Giving a file away needs the restore privilege, which an administrator
// holds but has switched off; switched on once, as far as the token allows.
void EnableRestorePrivilege() {
  static const bool kDone = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return true;
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (::LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &wanted.Privileges[0].Luid)) {
      ::AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    }
    ::CloseHandle(token);
    return true;
  }();
  (void)kDone;
}

// Sets the security of `created` (a file this process has just made);
// false when the system refuses it.
bool SetSecurity(HANDLE created, DWORD access, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl) {
  const HANDLE handle = ::ReOpenFile(created, access, kShareAll, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const DWORD e = ::SetSecurityInfo(handle, SE_FILE_OBJECT, what, owner, group, dacl, nullptr);
  ::CloseHandle(handle);
  return e == ERROR_SUCCESS;
}

// The owner, group and access list a new file takes: those of the file it
// will replace, so that a base packed by the administrator stays the
// board's. Without one it keeps what its directory hands down. Anybody
// who may not give a file away keeps the owner the creation gave, as a
// copy of their own would, and still takes the access list.
int TakeSecurity(HANDLE created, const std::string& host, const std::string& replaces) {
  if (replaces.empty()) return 0;
  std::string source;
  if (const int e = ResolveHostPath(replaces, &source)) return e;
  // Asking to read the security alone conflicts with no share mode: the
  // job's own hold on the file does not stand in the way.
  const HANDLE from = ::CreateFileW(WidePath(source).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (from == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return 0;
    return ErrorNumberFromWin32(error, OpKind::kCreate, host.c_str());
  }
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(
      from, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
      &group, &dacl, nullptr, &descriptor);
  ::CloseHandle(from);
  if (got != ERROR_SUCCESS) return ErrorNumberFromWin32(got, OpKind::kCreate, host.c_str());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A list that inherits nothing from the directory stays so; one that
  // does inherits what the new file's directory, the same one, hands down.
  const SECURITY_INFORMATION list =
      DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                      : UNPROTECTED_DACL_SECURITY_INFORMATION);
  EnableRestorePrivilege();
  const bool whole = SetSecurity(created, READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                                 list | OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION, owner, group, dacl);
  const bool taken = whole || SetSecurity(created, READ_CONTROL | WRITE_DAC, list, nullptr, nullptr, dacl);
  ::LocalFree(descriptor);
  return taken ? 0 : ErrorNumberFromWin32(::GetLastError(), OpKind::kCreate, host.c_str());
}

// True when the file under `path` is no longer what `seen` describes: a
// new file under the name, or the same one grown, cut or written to.
bool ChangedSince(const std::string& path, const FileIdentity& seen) {
  FileIdentity now;
  if (IdentifyFile(path, &now) != 0) return true;
  return !now.SameFile(seen) || now.size != seen.size || now.mtime_ns != seen.mtime_ns;
}

}  // namespace

int OpenHostFile(const std::string& path, OpenMode mode, OpenedFile* file) {
  const bool lock = mode == OpenMode::kLocked;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  const std::wstring wide = WidePath(host);
  // A file the job holds shares nothing, not even with this process: the
  // phases work through a duplicate of the hold's handle.
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileIdentity seen;
  if (IdentifyFile(path, &seen) == 0 && seen.exists) {
    if (const NativeHandle held = HeldHandle(seen.device, seen.inode); held != kNoHandle) {
      const HANDLE self = ::GetCurrentProcess();
      if (!::DuplicateHandle(self, ToHandle(held), self, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return LastError(OpKind::kOpen, path);
      }
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD wanted = mode != OpenMode::kReadOnly ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    // Never through a reparse point (a link or a junction): only a plain
    // file is a record file.
    handle = ::CreateFileW(wide.c_str(), wanted, lock ? FILE_SHARE_DELETE : kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastError(OpKind::kOpen, path);
  }
  FileIdentity now;
  if (const int e = IdentifyOpenFile(FromHandle(handle), &now)) {
    ::CloseHandle(handle);
    return e;
  }
  if (!now.is_regular) {
    ::CloseHandle(handle);
    return now.is_link ? err::kSymbolicLink : err::kAccessDenied;
  }
  *file = OpenedFile{FromHandle(handle), std::move(host), now.size};
  return 0;
}

int CreateHostFile(const std::string& host, const std::string& path, const std::string& replaces,
                   NativeHandle* created) {
  const std::wstring wide = WidePath(host);
  if (!::DeleteFileW(wide.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return ErrorNumberFromWin32(error, OpKind::kCreate, path.c_str());
  }
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(OpKind::kCreate, path);
  if (const int e = TakeSecurity(handle, host, replaces)) {
    ::CloseHandle(handle);
    ::DeleteFileW(wide.c_str());
    return e;
  }
  *created = FromHandle(handle);
  return 0;
}

int WriteHostFile(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    const auto want = static_cast<DWORD>(std::min(size - done, kMostPerCall));
    DWORD wrote = 0;
    if (!::WriteFile(ToHandle(file.handle), bytes + done, want, &wrote, &at)) {
      // A handle opened for reading only, as EBADF is on POSIX.
      if (::GetLastError() == ERROR_ACCESS_DENIED) return err::kBadHandle;
      return LastError(OpKind::kWrite, file.host_path);
    }
    // A write that stores nothing more is a full disk.
    if (wrote == 0) return err::kWriteError;
    done += wrote;
  }
  return 0;
}

// The system has no early start of a write-back to ask for: the final flush
// does the work.
int StartHostWriteBack(const OpenedFile&, std::int64_t, std::int64_t, bool* unsupported) {
  *unsupported = true;
  return 0;
}

int ReadHostFile(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(*got));
    const auto want = static_cast<DWORD>(std::min(size - *got, kMostPerCall));
    DWORD read = 0;
    if (!::ReadFile(ToHandle(file.handle), bytes + *got, want, &read, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError(OpKind::kRead, file.host_path);
    }
    // Only a file cut short behind our back ends early.
    if (read == 0) break;
    *got += read;
  }
  return 0;
}

int CutHostFile(const OpenedFile& file, std::int64_t bytes) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = bytes;
  if (!::SetFileInformationByHandle(ToHandle(file.handle), FileEndOfFileInfo, &end, sizeof end)) {
    return LastError(OpKind::kTruncate, file.host_path);
  }
  return 0;
}

int MeasureHostFile(const OpenedFile& file, std::int64_t* bytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(ToHandle(file.handle), &size)) return LastError(OpKind::kSize, file.host_path);
  *bytes = size.QuadPart;
  return 0;
}

// The system flushes the data and what it takes to read it back together.
int FlushHostFile(const OpenedFile& file, bool) {
  if (!::FlushFileBuffers(ToHandle(file.handle))) return LastError(OpKind::kSync, file.host_path);
  return 0;
}

int CloseHostFile(const OpenedFile& file) {
  if (!::CloseHandle(ToHandle(file.handle))) return LastError(OpKind::kClose, file.host_path);
  return 0;
}

int RemoveHostFile(const std::string& host, const std::string& path) {
  if (!::DeleteFileW(WidePath(host).c_str())) return LastError(OpKind::kDelete, path);
  return 0;
}

int RenameHostFile(const std::string& host_from, const std::string& host_to, const std::string& from,
                   const std::string& to) {
  FileIdentity replaced;
  if (IdentifyFile(to, &replaced) == 0 && replaced.exists) LetGo(replaced.device, replaced.inode);
  // Written through: the rename is on disk when the call returns, which is
  // what a flush of the directory gives on POSIX.
  const std::wstring wide_from = WidePath(host_from);
  const std::wstring wide_to = WidePath(host_to);
  // The file being replaced was let go just now, and a program that opens
  // it in that moment holds the name until it closes it: the board, finding
  // the base's other files still held, lets go of it at once. So a refused
  // rename is tried again for a while (two seconds) before it fails. Had
  // the program written to the file meanwhile, replacing it would lose what
  // it wrote: the rename is refused instead, and the pack's journal keeps
  // the base for the next run to judge.
  constexpr int kTries = 200;
  for (int tries = 1;; ++tries) {
    if (replaced.exists && ChangedSince(to, replaced)) return err::kAccessDenied;
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || tries == kTries) {
      return ErrorNumberFromWin32(error, OpKind::kRename, from.c_str());
    }
    ::Sleep(10);
  }
}

// The directory's entries are made durable by the renames written through;
// there is no flush of a directory to ask for, only its existence to check.
int SyncHostDirectory(const std::string& dir) {
  std::string host;
  if (const int e = ResolveHostPath(dir.empty() ? std::string(".") : dir, &host)) return e;
  const DWORD attributes = ::GetFileAttributesW(WidePath(host.empty() ? std::string(".") : host).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError(OpKind::kSync, dir);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return err::kPathNotFound;
  return 0;
}

}  // namespace drovane::platform
