// The character set drovane-check writes its text for people in, as the
// system's answers choose it.
#include "check/display_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drovane::check {
namespace {

using E = TextEncoding;

TEST(DisplayTextTest, TheConsoleCodePageChoosesTheSetOfRedirectedOutputOnWindows) {
  struct Case {
    const char* what;
    OutputSystem system;
    E chosen;
  };
  const std::vector<Case> cases = {
      // POSIX: the locale decides, whatever the rest says.
      {"POSIX, Latin-1 locale", {E::kLatin1, true, false, 0}, E::kLatin1},
      {"POSIX, no locale", {E::kAscii, true, true, 0}, E::kAscii},
      // Windows: a console is written in characters from code page 437.
      {"Windows console at 1252", {E::kAscii, false, true, 1252}, E::kCp437},
      {"Windows console at 65001", {E::kAscii, false, true, 65001}, E::kCp437},
      // ... and a file or pipe in the console's code page.
      {"redirected, console at 437", {E::kAscii, false, false, 437}, E::kCp437},
      {"redirected, console at 65001", {E::kAscii, false, false, 65001}, E::kUtf8},
      {"redirected, console at 1252", {E::kAscii, false, false, 1252}, E::kLatin1},
      {"redirected, console at 28591", {E::kAscii, false, false, 28591}, E::kLatin1},
      {"redirected, console at 28605", {E::kAscii, false, false, 28605}, E::kLatin9},
      {"redirected, console at 850", {E::kAscii, false, false, 850}, E::kAscii},
      {"redirected, no console", {E::kAscii, false, false, 0}, E::kCp437},
      // A locale naming UTF-8 (a POSIX-style terminal on Windows) wins.
      {"redirected, UTF-8 locale, console at 1252", {E::kUtf8, false, false, 1252}, E::kUtf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseEncoding(c.system), c.chosen) << c.what;
  }
}

// The character chosen reaches the output: code page 437's "é" (0x82) as
// each set writes it.
TEST(DisplayTextTest, EachCodePageGetsItsOwnBytes) {
  struct Case {
    unsigned code_page;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {65001, "caf\xC3\xA9"}, {437, "caf\x82"}, {1252, "caf\xE9"}, {28605, "caf\xE9"}, {850, "caf?"}};
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayLine("caf\x82", EncodingOfCodePage(c.code_page)), c.shown) << c.code_page;
  }
}

}  // namespace
}  // namespace drovane::check
