// The console screen: the controlling terminal, when the process has one.
//
// Progress figures and screen clearing go here, never to standard output,
// so a redirected output stays clean. Without a terminal every call does
// nothing. A plain terminal (NO_COLOR set to anything, or TERM=dumb) gets
// text alone: no colour, no clearing, no escape sequence at all.
#pragma once

#include <string>
#include <string_view>

namespace drovane::platform {

// Opens the controlling terminal, if any, and reads from the environment
// whether it is plain. Safe to call more than once.
void OpenScreen();
bool HasScreen();
void CloseScreen();

// Writes code page 437 text at the cursor (shown as UTF-8 when the locale
// uses it).
void ScreenWrite(std::string_view cp437);
// The same, and puts the cursor back where the text began, so that the
// next write there overwrites it (on a plain terminal by backspaces).
void ScreenWriteInPlace(std::string_view cp437);
// Clears the screen and homes the cursor; nothing on a plain terminal.
void ScreenClear();
// Colour as a text attribute byte: low nibble the colour, 128 blink; the
// colours are left alone on a plain terminal.
void ScreenColour(int attribute);
void ScreenNormalColour();

// Converts code page 437 bytes to UTF-8 (control bytes pass unchanged).
std::string Cp437ToUtf8(std::string_view cp437);
// The same to UTF-16, for the Windows console (every character of the code
// page is a single UTF-16 unit).
std::u16string Cp437ToUtf16(std::string_view cp437);

}  // namespace drovane::platform
