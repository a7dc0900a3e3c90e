// The fault points' system side on Windows. What a power cut loses is not
// simulated here (the POSIX side's record needs hard links and file
// replacement under open handles): the crash modes that lose data are
// refused, and kill, the failures, the signals and the pause work as on
// POSIX.
#include "platform/fault_injection.h"

#ifdef DROVANE_FAULT_INJECTION

#include <cstdlib>
#include <string>

#include "platform/fault_injection_system.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

HANDLE g_trace = INVALID_HANDLE_VALUE;

}  // namespace

bool TracksDurability() { return false; }
void DurabilityClear() {}
void DurabilityWrite(const std::string&) {}
void DurabilityCreate(const std::string&) {}
void DurabilityDelete(const std::string&) {}
void DurabilityRename(const std::string&, const std::string&) {}
void DurabilityLink(const std::string&, const std::string&) {}
void DurabilitySync(const std::string&) {}
void DurabilitySyncDirectory(const std::string&) {}
void DurabilityRestore(bool) {}
void DurabilitySave(const std::string&) {}

bool IsDirectoryPath(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path.empty() ? std::string(".") : path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void EndProcess(int code) { ::_exit(code); }

void PauseOn(const std::string& marker) {
  const std::wstring wide = WidePath(marker);
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  ::CloseHandle(handle);
  // A test that forgets the marker must not leave the process behind for
  // ever: after a minute the run goes on by itself.
  for (int waited = 0; waited < 6000 && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES; ++waited) {
    ::Sleep(10);
  }
}

void OpenTrace(const char* path) {
  g_trace = ::CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteTrace(const std::string& line) {
  if (g_trace == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  ::WriteFile(g_trace, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
}

}  // namespace drovane::platform

#endif
