// Console output: status lines on standard output, progress figures on the
// screen, diagnostics on standard error.
//
// Standard output carries code page 437 bytes with CR LF line ends, as the
// board's tools expect when they capture it; on a UTF-8 terminal the same
// text is shown in UTF-8. The screen is the controlling terminal: progress
// figures are drawn there at the cursor and overwritten in place, and never
// reach a redirected output; a figure is drawn only when it changed, at most
// ten times a second (figure_throttle.h). Standard error carries one line per
// diagnostic, "drovane: " and the text, so that standard output keeps its
// form. Console writes are not checked: a closed output must not stop a pack
// half-way.
#pragma once

#include <string>
#include <string_view>

#include "platform/operating_system.h"

namespace drovane {

// "■ ", the lead of every status line (byte 0xFE of code page 437).
inline constexpr char kBullet[] = "\xFE ";

// Standard output.
void Out(std::string_view text);           // no line end
void OutLine(std::string_view text = {});  // text and CR LF
// A status line: "■ " + text + CR LF.
void Status(std::string_view text);
// A counter on standard output when it is a terminal (nothing otherwise):
// redrawn over its line from the line's start, as the figures are drawn,
// only when it changes and at most ten times a second; its last value is
// drawn before the text that follows.
void OutCounter(std::string_view text);

// The screen.
void ScreenText(std::string_view text);
void ScreenLine(std::string_view text = {});  // text and CR LF
void ScreenClearAll();
// Writes a figure at the cursor and puts the cursor back, so the next
// figure overwrites it; a figure that equals the one shown, or comes within
// a tenth of a second of the last one drawn, is left out.
void ScreenFigure(std::string_view text);
// Writes text in a colour attribute (low nibble colour, 128 blink), then
// restores the normal colours.
void ScreenColoured(int attribute, std::string_view text);

// The error number of the first write to standard output that failed since
// the last call, or 0; it is forgotten.
int TakeStdoutError();

// Standard error: "drovane: " + text + LF.
void Diagnostic(std::string_view text);
// The same for a companion program: `program` + ": " + text + LF, or
// with no program the line alone.
void DiagnosticOf(std::string_view program, std::string_view text);

// While it lives, the console of the calling thread paces its figures by
// the clock of `system`, the run's; without one they are not paced.
class ConsoleClock {
 public:
  explicit ConsoleClock(platform::OperatingSystem& system);
  ~ConsoleClock();
  ConsoleClock(const ConsoleClock&) = delete;
  ConsoleClock& operator=(const ConsoleClock&) = delete;

 private:
  platform::OperatingSystem* previous_;
};

// A run that ends with a JSON document (--json) writes none of the lines
// on standard output: from HoldBackLines(true) on, Out, OutLine and Status
// write nothing there (the log is written as before), and OutDocument
// writes the document's UTF-8 text as it is.
void HoldBackLines(bool on);
void OutDocument(std::string_view utf8);

// Captures the standard output and the diagnostics of the calling thread in
// memory instead of writing them, and keeps its screen untouched (for runs
// in a test's process); the two Take calls return what was captured of each
// since the last call.
void CaptureOutput(bool on);
std::string TakeCapturedOutput();
std::string TakeCapturedDiagnostics();

}  // namespace drovane
