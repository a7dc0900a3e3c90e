/*
 * Sends progress text, colour and cursor control to the controlling terminal, and converts code
 * page 437 text to UTF-8. OpenScreen has to come first: it sets the descriptor and the plain flag
 * that the other calls test, and without an open descriptor output is dropped. Text passes through
 * ScreenWrite, which picks the encoding from the locale, and then through RawWrite, which gives up
 * silently on an error.
 */
#include "platform/terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/system.h"

namespace drovane::platform {

namespace {

int g_screen_fd = -1;
// Kept apart from the descriptor, so that a failed open isn't tried again and a closed screen
// stays closed.
bool g_screen_tried = false;
bool g_plain = false;

// Unicode code points of code page 437 bytes 0x80 to 0xFF.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are enough, as no table entry goes above 0xFFFF: 0x2588 becomes E2 96 88, and 0x00E9
// becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  for (const char ch : cp437) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // The table starts at byte 0x80: byte 0x82 reads entry 2, which is 0x00E9.
      AppendUtf8(out, kCp437High[b - 0x80]);
    }
  }
  return out;
}

void OpenScreen() {
  if (g_screen_tried) return;
  g_screen_tried = true;
  g_screen_fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  // NO_COLOR counts even when empty, and an unset TERM is simply not equal to "dumb".
  g_plain = GetEnv("NO_COLOR").has_value() || GetEnv("TERM") == "dumb";
}

bool HasScreen() { return g_screen_fd >= 0; }

void CloseScreen() {
  if (g_screen_fd >= 0) ::close(g_screen_fd);
  g_screen_fd = -1;
}

void ScreenWrite(std::string_view cp437) {
  if (g_screen_fd < 0) return;
  // Asked once, at the first write to an open screen, and kept for the rest of the run.
  static const bool utf8 = LocaleIsUtf8();
  if (utf8) {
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
    // Counted from the code page 437 bytes, not the UTF-8 ones: "50%" takes three backspaces, and
    // a block character takes one although it is three bytes long.
    RawWrite(std::string(cp437.size(), '\b'));
    return;
  }
  // ESC 7 saves the cursor and ESC 8 restores it. The literals are split because "\x1b7" would be
  // read as one longer hex escape.
  RawWrite(
      "\x1b"
      "7");
  ScreenWrite(cp437);
  RawWrite(
      "\x1b"
      "8");
}

void ScreenClear() {
  if (!g_plain) RawWrite("\x1b[2J\x1b[H");
}

// Attribute 0x8C gives ESC[0;1;5;31m: bit 3 adds bold, bit 7 blink, and the low bits, 4, map to
// terminal colour 1, red. The leading 0 clears what an earlier call set. The background bits 0x70
// are ignored.
void ScreenColour(int attribute) {
  if (g_plain) return;
  // Text attribute colours in their order, as terminal colour numbers.
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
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
