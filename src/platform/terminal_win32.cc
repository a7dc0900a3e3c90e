// The screen on Windows: the console, through its own calls. The console
// takes UTF-16, so the user's code page is never changed, and its text
// attributes are the DOS attribute byte's layout.
#include <string>

#include "platform/system.h"
#include "platform/system_calls.h"
#include "platform/terminal.h"
#include "platform/win32.h"

namespace drovane::platform {

namespace {

HANDLE g_screen = INVALID_HANDLE_VALUE;
bool g_screen_tried = false;
bool g_plain = false;
WORD g_normal = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

void RawWrite(const std::u16string& text) {
  if (g_screen == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD wrote = 0;
    const auto want = static_cast<DWORD>(text.size() - done);
    // The screen is best effort.
    if (!::WriteConsoleW(g_screen, text.data() + done, want, &wrote, nullptr) || wrote == 0) return;
    done += wrote;
  }
}

}  // namespace

void OpenScreen() {
  if (g_screen_tried) return;
  g_screen_tried = true;
  // The console itself, as /dev/tty is on POSIX: standard output may be
  // redirected while the console still shows the progress.
  const HANDLE handle = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (handle == INVALID_HANDLE_VALUE) return;
  if (!::GetConsoleScreenBufferInfo(handle, &info)) {
    ::CloseHandle(handle);
    return;
  }
  g_screen = handle;
  g_normal = info.wAttributes;
  g_plain = GetEnv("NO_COLOR").has_value() || GetEnv("TERM") == "dumb";
}

bool HasScreen() { return g_screen != INVALID_HANDLE_VALUE; }

void CloseScreen() {
  if (g_screen != INVALID_HANDLE_VALUE) ::CloseHandle(g_screen);
  g_screen = INVALID_HANDLE_VALUE;
}

void ScreenWrite(std::string_view cp437) { RawWrite(Cp437ToUtf16(cp437)); }

void ScreenWriteInPlace(std::string_view cp437) {
  if (g_screen == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (g_plain || !::GetConsoleScreenBufferInfo(g_screen, &info)) {
    // One column per code page 437 byte.
    ScreenWrite(cp437);
    RawWrite(std::u16string(cp437.size(), u'\b'));
    return;
  }
  ScreenWrite(cp437);
  ::SetConsoleCursorPosition(g_screen, info.dwCursorPosition);
}

void ScreenClear() {
  if (g_plain || g_screen == INVALID_HANDLE_VALUE) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(g_screen, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(g_screen, L' ', cells, home, &done);
  ::FillConsoleOutputAttribute(g_screen, info.wAttributes, cells, home, &done);
  ::SetConsoleCursorPosition(g_screen, home);
}

void ScreenColour(int attribute) {
  if (g_plain || g_screen == INVALID_HANDLE_VALUE) return;
  // The foreground nibble as given, over the user's own background; the
  // console has no blinking.
  const WORD background = g_normal & 0xF0;
  ::SetConsoleTextAttribute(g_screen, static_cast<WORD>(background | (attribute & 0x0F)));
}

void ScreenNormalColour() {
  if (!g_plain && g_screen != INVALID_HANDLE_VALUE) ::SetConsoleTextAttribute(g_screen, g_normal);
}

}  // namespace drovane::platform
