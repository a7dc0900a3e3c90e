// Text for people: the lines drovane-check prints, in the encoding the
// locale asks for, with no control byte of the base ever reaching the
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
};

// True when a locale name of the form language[_territory][.codeset]
// [@modifier] names UTF-8 as its codeset ("en_US.UTF-8", "C.utf8",
// "de_DE.UTF-8@euro"); the codeset is compared without regard to case,
// hyphens and underscores. "C", "POSIX" and names without a codeset are not
// UTF-8.
bool NamesUtf8Codeset(std::string_view locale);

// The encoding that the locale settings of the environment ask for: the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty decides
// (nullptr for one that is not set); UTF-8 when it names UTF-8, else code
// page 437. Standard output being a terminal or a pipe makes no difference.
TextEncoding EncodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang);
// The same, read from the environment of the process.
TextEncoding EncodingOfEnvironment();

// One line of code page 437 text (no line end) as it is shown:
//   kUtf8   every byte as its code page 437 character in UTF-8, the
//           control bytes 0x01 to 0x1F and 0x7F as the glyphs code page 437
//           shows for them (☺ ☻ ♥ ... ▲ ▼, ⌂), and 0x00 as a space (code
//           page 437 shows it blank);
//   kCp437  the bytes as they are, but 0x01 to 0x1F and 0x7F as '.', and
//           0x00 as a space.
// The program's own text is ASCII without control bytes, so only bytes that
// came from the base are changed.
std::string DisplayLine(std::string_view cp437, TextEncoding encoding);

// Lines as above, each ended by a line feed.
std::string DisplayLines(const std::vector<std::string>& lines, TextEncoding encoding);

}  // namespace drovane::check
