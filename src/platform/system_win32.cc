// The rest of the system on Windows.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/system.h"
#include "platform/system_calls.h"
#include "platform/terminal.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // for a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int WriteAll(HANDLE handle, std::string_view bytes, OpKind op) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so a call is limited to 1 GiB: 2.5 GiB goes out in three
    // rounds. A bare cast of exactly 4 GiB would ask for 0 bytes.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data() + done, want, &wrote, nullptr)) {
      return ErrorNumberFromWin32(::GetLastError(), op);
    }
    if (wrote == 0) return err::kWriteError;
    done += wrote;
  }
  return 0;
}

// GetConsoleMode succeeds only on a console handle, so a file or pipe gives false. GetStdHandle
// returns null when the process has no such standard handle, hence that test.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

// A console shows characters, not bytes: the code page 437 text goes to it
// as UTF-16, whatever code page the user's console is set to.
int WriteStandard(DWORD which, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(which);
  // Redirected output gets the code page 437 bytes unchanged.
  if (!IsConsole(handle)) return WriteAll(handle, bytes, OpKind::kWrite);
  const std::u16string text = Cp437ToUtf16(bytes);
  std::size_t done = 0;
  while (done < text.size()) {
    // Counts here are UTF-16 units, not bytes. Each character is one unit, so a cut between two
    // rounds can't split one.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    DWORD wrote = 0;
    if (!::WriteConsoleW(handle, text.data() + done, want, &wrote, nullptr)) {
      return ErrorNumberFromWin32(::GetLastError(), OpKind::kWrite);
    }
    if (wrote == 0) return err::kWriteError;
    done += wrote;
  }
  return 0;
}

}  // namespace

// A file opened later takes a new handle, and the C runtime keeps
// descriptors 0 to 2 for the standard streams even when they have none:
// only a standard handle that names nothing any more (one its parent
// handed down after closing it) could come to name a file this process
// opens. Such a handle is put on the null device.
void OpenStandardStreams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    ::SetLastError(NO_ERROR);
    if (::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() != ERROR_INVALID_HANDLE) continue;
    const DWORD access = which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
    const HANDLE null_device = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ::SetStdHandle(which, null_device == INVALID_HANDLE_VALUE ? nullptr : null_device);
  }
}

void InitProcess() {
  OpenStandardStreams();
  // The C runtime's own streams would turn every "\n" into "\r\n" on top
  // of the program's "\r\n".
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::_setmode(::_fileno(stdin), _O_BINARY);
}

bool LocaleIsUtf8() {
  // The console is written in UTF-16 (WriteStdout), never in a code page.
  return false;
}

bool LocaleNamesTheCharset() { return false; }

// cmd.exe takes a word in double quotes whole (a file name holds no quote).
std::string CommandWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t&|<>^()%!,;=\"") == std::string::npos) return word;
  return "\"" + word + "\"";
}

// cmd.exe: cd /d changes the drive too; the quotes of set "NAME=VALUE" keep
// the space before && out of the value. The paths in the system's own
// spelling, with backslashes.
std::string CommandLineIn(const std::string& dir, const std::string& name, const std::string& value,
                          const std::string& command) {
  const auto native = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  return "cd /d \"" + native(dir) + "\" && set \"" + name + "=" + native(value) + "\" && " + command;
}

std::optional<unsigned> ConsoleOutputCodePage() {
  const UINT page = ::GetConsoleOutputCP();
  if (page == 0) return std::nullopt;
  return page;
}

// Asks twice: first for the size, then for the value. Unset gives nullopt, while a variable set to
// nothing gives an empty string.
std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wide_name = WidePath(name);
  ::SetLastError(0);
  DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // Zero means unset only if the last error says so; it was cleared just before, so that a code
  // left by an earlier call isn't taken for this one's.
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  // The first call counts the closing null and this one doesn't: for "abc" n is 4, then 3. If the
  // value has grown since, n is the new size needed, which is at least the buffer's.
  n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n);
  if (n >= value.size()) return std::nullopt;  // changed meanwhile
  value.resize(n);
  return Utf8(value);
}

std::int64_t FreeSpace(std::string_view dir) {
  const auto host = HostPath(dir);
  if (!host) return -1;
  // The nearest directory on the path that exists holds the file system.
  std::string probe = host->empty() ? std::string(".") : *host;
  while (!IsDirectory(probe)) {
    while (probe.size() > 1 && (probe.back() == '/' || probe.back() == '\\')) probe.pop_back();
    const auto slash = probe.find_last_of("/\\");
    if (slash == std::string::npos) {
      probe = ".";
      break;
    }
    probe.resize(slash == 0 || probe[slash - 1] == ':' ? slash + 1 : slash);
  }
  if (probe.back() != '/' && probe.back() != '\\') probe += '/';
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(WidePath(probe).c_str(), &available, nullptr, nullptr)) return -1;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  const unsigned long long bytes = available.QuadPart;
  return bytes > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bytes);
}

DateTime Now() {
  SYSTEMTIME local{};
  ::GetLocalTime(&local);
  DateTime now;
  // SYSTEMTIME holds the full year and counts months from 1, so nothing is added as it is for tm.
  now.year = local.wYear;
  now.month = local.wMonth;
  now.day = local.wDay;
  now.hour = local.wHour;
  now.minute = local.wMinute;
  now.second = local.wSecond;
  // 987 milliseconds give 98 hundredths.
  now.hundredths = local.wMilliseconds / 10;
  return now;
}

double MonotonicSeconds() {
  static const double kFrequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / kFrequency;
}

// The lock is a handle on the directory that asks to add files and shares
// no writing: a second run's identical open fails with a sharing violation.
int LockHostDirectory(const std::string& dir, NativeHandle* lock) {
  std::string host;
  if (const int e = ResolveHostPath(dir.empty() ? std::string(".") : dir, &host)) return e;
  const HANDLE handle =
      ::CreateFileW(WidePath(host.empty() ? std::string(".") : host).c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE,
                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY
               ? err::kPathNotFound
               : ErrorNumberFromWin32(error, OpKind::kOpen);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return err::kPathNotFound;
  }
  *lock = FromHandle(handle);
  return 0;
}

// The log files lie in the current directory, which others may write: they
// are never opened through a reparse point, and only a plain file is one.
int OpenHostText(const std::string& path, bool create, OpenedFile* file) {
  const OpKind op = create ? OpKind::kCreate : OpKind::kOpen;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  const HANDLE handle = ::CreateFileW(WidePath(host).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      create ? CREATE_NEW : OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError(op, path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    ::CloseHandle(handle);
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? err::kSymbolicLink : err::kAccessDenied;
  }
  *file = OpenedFile{FromHandle(handle), std::move(host), 0};
  return 0;
}

int AppendHostText(const OpenedFile& file, std::string_view bytes) {
  return WriteAll(ToHandle(file.handle), bytes, OpKind::kWrite);
}

int WriteStdout(std::string_view bytes) { return WriteStandard(STD_OUTPUT_HANDLE, bytes); }

int WriteStderr(std::string_view bytes) { return WriteStandard(STD_ERROR_HANDLE, bytes); }

// WriteStandard converts from code page 437 for a console, so text for WriteStdout must stay in
// that code page even on a terminal.
bool StdoutIsUtf8Terminal() { return false; }

bool StdoutIsTerminal() {
  static const bool kTerminal = IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
  return kTerminal;
}

}  // namespace drovane::platform
