#include "run/console.h"

#include <string>

#include "platform/system.h"
#include "platform/terminal.h"

namespace drovane {

namespace {

// Capturing is for tests of single phases, which may run on several
// threads at once: each thread captures its own output.
thread_local bool g_capture = false;
thread_local std::string g_captured;

}  // namespace

void Out(std::string_view text) {
  if (text.empty()) return;
  if (g_capture) {
    g_captured.append(text);
  } else if (platform::StdoutIsUtf8Terminal()) {
    platform::WriteStdout(platform::Cp437ToUtf8(text));
  } else {
    platform::WriteStdout(text);
  }
}

void OutLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  Out(line);
}

void Status(std::string_view text) {
  std::string line(kBullet);
  line += text;
  OutLine(line);
}

void ScreenText(std::string_view text) { platform::ScreenWrite(text); }

void ScreenLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  platform::ScreenWrite(line);
}

void ScreenClearAll() { platform::ScreenClear(); }

void ScreenFigure(std::string_view text) {
  if (!platform::HasScreen()) return;
  platform::ScreenSaveCursor();
  platform::ScreenWrite(text);
  platform::ScreenRestoreCursor();
}

void ScreenColoured(int attribute, std::string_view text) {
  if (!platform::HasScreen()) return;
  platform::ScreenColour(attribute);
  platform::ScreenWrite(text);
  platform::ScreenNormalColour();
}

void CaptureOutput(bool on) {
  g_capture = on;
  g_captured.clear();
}

std::string TakeCapturedOutput() {
  std::string out;
  out.swap(g_captured);
  return out;
}

}  // namespace drovane
