#include "run/console.h"

#include <string>
#include <utility>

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
// The first failed write to standard output since it was last taken.
thread_local int g_stdout_error = 0;
thread_local bool g_lines_held_back = false;
// The figures of the run on this thread, and the clock that paces them.
thread_local FigureThrottle g_figures;
thread_local platform::OperatingSystem* g_clock = nullptr;
// The counter redrawn on standard output's own line, throttled alike.
thread_local FigureThrottle g_counter;

// Without a run's clock every figure that changed is drawn: each reading
// is a second after the one before.
thread_local double g_unclocked = 0;

double Seconds() { return g_clock != nullptr ? g_clock->MonotonicSeconds() : ++g_unclocked; }

// Text is about to move the cursor away from the figure: a figure still
// waiting is drawn first.
void LeaveFigure() {
  const auto last = g_figures.Moved(Seconds());
  if (last && platform::HasScreen()) platform::ScreenWriteInPlace(*last);
}

void WriteOut(std::string_view text) {
  const int e = platform::StdoutIsUtf8Terminal() ? platform::WriteStdout(platform::Cp437ToUtf8(text))
                                                 : platform::WriteStdout(text);
  if (g_stdout_error == 0) g_stdout_error = e;
}

// The same for the counter on standard output: its last value waiting is
// drawn before the text that ends its line.
void LeaveCounter() {
  if (const auto last = g_counter.Moved(Seconds())) WriteOut("\r" + *last);
}

}  // namespace

void Out(std::string_view text) {
  if (text.empty() || g_lines_held_back) return;
  if (g_capture) {
    g_captured.append(text);
    return;
  }
  // On the terminal the text moves the cursor away from the figure.
  if (platform::StdoutIsTerminal()) {
    LeaveFigure();
    LeaveCounter();
  }
  WriteOut(text);
}

void OutCounter(std::string_view text) {
  if (g_capture || !platform::StdoutIsTerminal()) return;
  LeaveFigure();
  if (const auto drawn = g_counter.Draw(text, Seconds())) WriteOut("\r" + *drawn);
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
  if (g_capture) return;
  LeaveFigure();
  platform::ScreenWrite(text);
}

void ScreenLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  ScreenText(line);
}

void ScreenClearAll() {
  if (g_capture) return;
  LeaveFigure();
  platform::ScreenClear();
}

void ScreenFigure(std::string_view text) {
  if (g_capture || !platform::HasScreen()) return;
  if (const auto drawn = g_figures.Draw(text, Seconds())) platform::ScreenWriteInPlace(*drawn);
}

void ScreenColoured(int attribute, std::string_view text) {
  if (g_capture || !platform::HasScreen()) return;
  LeaveFigure();
  platform::ScreenColour(attribute);
  platform::ScreenWrite(text);
  platform::ScreenNormalColour();
}

void Diagnostic(std::string_view text) { DiagnosticOf("drovane", text); }

void DiagnosticOf(std::string_view program, std::string_view text) {
  std::string line(program);
  if (!line.empty()) line += ": ";
  line += text;
  line += '\n';
  if (g_capture) {
    g_captured_diagnostics += line;
  } else {
    platform::WriteStderr(line);
  }
}

int TakeStdoutError() { return std::exchange(g_stdout_error, 0); }

ConsoleClock::ConsoleClock(platform::OperatingSystem& system) : previous_(std::exchange(g_clock, &system)) {}

ConsoleClock::~ConsoleClock() { g_clock = previous_; }

void HoldBackLines(bool on) { g_lines_held_back = on; }

void OutDocument(std::string_view utf8) {
  if (g_capture) {
    g_captured.append(utf8);
    return;
  }
  // Already UTF-8: written as it is.
  const int e = platform::WriteStdout(utf8);
  if (g_stdout_error == 0) g_stdout_error = e;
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
