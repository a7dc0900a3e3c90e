#include "run/console.h"

#include <string>

#include "platform/system.h"
#include "platform/terminal.h"
#include "run/figure_throttle.h"

namespace drovane {

namespace {

// Capturing is for tests of single phases, which may run on several
// threads at once: each thread captures its own output.
thread_local bool g_capture = false;
thread_local std::string g_captured;
thread_local std::string g_captured_diagnostics;
thread_local bool g_lines_held_back = false;
// The figures of the run on this thread.
thread_local FigureThrottle g_figures;

// Text is about to move the cursor away from the figure: a figure still
// waiting is drawn first.
void LeaveFigure() {
  const auto last = g_figures.Moved(platform::MonotonicSeconds());
  if (last && platform::HasScreen()) platform::ScreenWriteInPlace(*last);
}

}  // namespace

void Out(std::string_view text) {
  if (text.empty() || g_lines_held_back) return;
  if (g_capture) {
    g_captured.append(text);
    return;
  }
  // On the terminal the text moves the cursor away from the figure.
  if (platform::StdoutIsTerminal()) LeaveFigure();
  if (platform::StdoutIsUtf8Terminal()) {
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

void ScreenText(std::string_view text) {
  LeaveFigure();
  platform::ScreenWrite(text);
}

void ScreenLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ScreenText(line);
}

void ScreenClearAll() {
  LeaveFigure();
  platform::ScreenClear();
}

void ScreenFigure(std::string_view text) {
  if (!platform::HasScreen()) return;
  if (const auto drawn = g_figures.Draw(text, platform::MonotonicSeconds())) platform::ScreenWriteInPlace(*drawn);
}

void ScreenColoured(int attribute, std::string_view text) {
  if (!platform::HasScreen()) return;
  LeaveFigure();
  platform::ScreenColour(attribute);
  platform::ScreenWrite(text);
  platform::ScreenNormalColour();
}

void Diagnostic(std::string_view text) {
  std::string line = "drovane: ";
  line += text;
  line += '\n';
  if (g_capture) {
    g_captured_diagnostics += line;
  } else {
    platform::WriteStderr(line);
  }
}

void HoldBackLines(bool on) { g_lines_held_back = on; }

void OutDocument(std::string_view utf8) {
  if (g_capture) {
    g_captured.append(utf8);
    return;
  }
  platform::WriteStdout(utf8);
}

void CaptureOutput(bool on) {
  g_capture = on;
  g_captured.clear();
  g_captured_diagnostics.clear();
}

std::string TakeCapturedOutput() {
  std::string out;
  out.swap(g_captured);
  return out;
}

std::string TakeCapturedDiagnostics() {
  std::string out;
  out.swap(g_captured_diagnostics);
  return out;
}

}  // namespace drovane
