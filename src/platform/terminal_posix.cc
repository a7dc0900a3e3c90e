// The screen on POSIX: the controlling terminal and its escape sequences.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/system.h"
#include "platform/system_calls.h"
#include "platform/terminal.h"

namespace drovane::platform {

namespace {

int g_screen_fd = -1;
// Stays true after CloseScreen, so OpenScreen works once per process.
bool g_screen_tried = false;
bool g_plain = false;

// Carries on after a partial write or an interrupted one; other failures lose the rest of the text
// without telling the caller.
void RawWrite(std::string_view bytes) {
  if (g_screen_fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(g_screen_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the screen is best effort
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void OpenScreen() {
  if (g_screen_tried) return;
  g_screen_tried = true;
  // O_NOCTTY keeps this open from giving the process a controlling terminal it didn't have.
  g_screen_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  g_plain = GetEnv("NO_COLOR").has_value() || GetEnv("TERM") == "dumb";
}

bool HasScreen() { return g_screen_fd >= 0; }

void CloseScreen() {
  if (g_screen_fd >= 0) ::close(g_screen_fd);
  g_screen_fd = -1;
}

void ScreenWrite(std::string_view cp437) {
  if (g_screen_fd < 0) return;
  static const bool kUtf8 = LocaleIsUtf8();
  if (kUtf8) {
    RawWrite(Cp437ToUtf8(cp437));
  } else {
    RawWrite(cp437);
  }
}

void ScreenWriteInPlace(std::string_view cp437) {
  if (g_screen_fd < 0) return;
  if (g_plain) {
    // One column per code page 437 byte.
    ScreenWrite(cp437);
    // One backspace per input byte, whatever the encoding sent, since each byte fills one column.
    RawWrite(std::string(cp437.size(), '\b'));
    return;
  }
  // Saves the cursor, and the second sequence restores it; the split keeps the 7 out of the hex
  // escape.
  RawWrite(
      "\x1b"
      "7");
  ScreenWrite(cp437);
  RawWrite(
      "\x1b"
      "8");
}

void ScreenClear() {
  // The first sequence clears without moving the cursor, so the second is needed to home it.
  if (!g_plain) RawWrite("\x1b[2J\x1b[H");
}

void ScreenColour(int attribute) {
  if (g_plain) return;
  // Text attribute colours in their order, as terminal colour numbers.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // Starts from a reset so that bold or blink doesn't carry over: attribute 0x0A gives
  // ESC[0;1;32m.
  std::string seq = "\x1b[0";
  if ((attribute & 0x08) != 0) seq += ";1";
  if ((attribute & 0x80) != 0) seq += ";5";
  seq += ";3" + std::to_string(kAnsi[attribute & 0x07]) + "m";
  RawWrite(seq);
}

void ScreenNormalColour() {
  if (!g_plain) RawWrite("\x1b[0m");
}

}  // namespace drovane::platform
