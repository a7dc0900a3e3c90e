// Text for people: the lines drovane-check prints, in the character set
// the locale asks for, with no control byte of the base ever reaching the
// terminal or a pipe raw (a subject holding an escape sequence must not
// recolour the screen, retitle the window or answer back).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace drovane::check {

enum class TextEncoding {
  kCp437,  // the base's own bytes
  kUtf8,
  kLatin1,  // ISO 8859-1
  kLatin9,  // ISO 8859-15
  kAscii,   // the C locale, and every character set not known here
};

// The character set a locale name of the form language[_territory]
// [.codeset][@modifier] names: its codeset, compared without regard to
// case, hyphens and underscores, is UTF-8 ("en_US.UTF-8", "C.utf8",
// "de_DE.UTF-8@euro"), ISO-8859-1 or latin1, ISO-8859-15 or latin9, CP437 or
// IBM437; any other codeset, and a name without one ("C", "POSIX",
// "de_DE"), is ASCII, which every terminal shows.
TextEncoding EncodingOfLocaleName(std::string_view locale);

// The character set that the locale settings of the environment ask for:
// the first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides
// (nullptr for one that is not set); ASCII when none is. Standard output
// being a terminal or a pipe makes no difference.
TextEncoding EncodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang);
// The character set of a Windows code page: 65001 UTF-8, 437, 28591 and
// 1252 (which agrees with ISO 8859-1 wherever code page 437 has a
// character), 28605 ISO 8859-15; ASCII for any other.
TextEncoding EncodingOfCodePage(unsigned code_page);

// What the system says about where text for people goes.
struct OutputSystem {
  TextEncoding named;          // EncodingOfLocale of the environment
  bool locale_names_charset;   // platform::LocaleNamesTheCharset
  bool stdout_is_console;      // platform::StdoutIsTerminal
  unsigned console_code_page;  // platform::ConsoleOutputCodePage, 0 for none
};
// The character set to write: the locale's where the system takes one from
// it (POSIX), and UTF-8 whenever the locale names it. Otherwise (Windows) a
// console gets code page 437, which it is written from in UTF-16 whatever
// its code page; a file or pipe gets the code page of the console it is
// read back in, code page 437 without one.
TextEncoding ChooseEncoding(const OutputSystem& system);
// The same for this process.
TextEncoding EncodingOfEnvironment();

// One line of code page 437 text (no line end) as it is shown:
//   kUtf8   every byte as its code page 437 character in UTF-8, the
//           control bytes 0x01 to 0x1F and 0x7F as the glyphs code page 437
//           shows for them (☺ ☻ ♥ ... ▲ ▼, ⌂), and 0x00 as a space (code
//           page 437 shows it blank);
//   kCp437  the bytes as they are (0x80 to 0x9F are letters there, not
//           controls), but 0x01 to 0x1F and 0x7F as '.', and 0x00 as a
//           space;
//   kLatin1, kLatin9, kAscii
//           each character of code page 437 as the set has it, '?' for one
//           it lacks (box drawing, Greek); the control bytes as '.' and 0x00
//           as a space as in kCp437. No byte 0x80 to 0x9F is written: the
//           set's C1 controls have no code page 437 character.
// The program's own text is ASCII without control bytes, so only bytes that
// came from the base are changed.
std::string DisplayLine(std::string_view cp437, TextEncoding encoding);

// Lines as above, each ended by a line feed.
std::string DisplayLines(const std::vector<std::string>& lines, TextEncoding encoding);

}  // namespace drovane::check
