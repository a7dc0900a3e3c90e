// The console screen: the controlling terminal, when the process has one.
//
// Progress figures and screen clearing go here, never to standard output,
// so a redirected output stays clean. Without a terminal every call does
// nothing.
#pragma once

#include <string_view>

namespace drovane::platform {

// Opens the controlling terminal, if any. Safe to call more than once.
void OpenScreen();
bool HasScreen();
void CloseScreen();

// Writes code page 437 text at the cursor (shown as UTF-8 when the locale
// uses it).
void ScreenWrite(std::string_view cp437);
void ScreenClear();
void ScreenSaveCursor();
void ScreenRestoreCursor();
// Colour as a text attribute byte: low nibble the colour, 128 blink.
void ScreenColour(int attribute);
void ScreenNormalColour();

// Converts code page 437 bytes to UTF-8 (control bytes pass unchanged).
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace drovane::platform
