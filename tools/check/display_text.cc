#include "check/display_text.h"

#include <cstdlib>

#include "platform/system.h"
#include "platform/terminal.h"

namespace drovane::check {

namespace {

// The glyphs of code page 437 for the control bytes 0x00 to 0x1F, in UTF-8;
// 0x00 is shown blank.
constexpr const char* kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* kDeleteGlyph = "⌂";

// What a single-byte set shows for a character it lacks.
constexpr char kMissing = '?';

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The eight places where ISO 8859-15 replaced a character of ISO 8859-1;
// code page 437 has none of the characters it put there (the euro, Š, Œ
// ...), only two of the ones it took away (½, ¼).
bool Latin9Replaced(char16_t c) {
  switch (c) {
    case 0xA4:
    case 0xA6:
    case 0xA8:
    case 0xB4:
    case 0xB8:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return true;
    default:
      return false;
  }
}

// The byte of a character (not a control) in a single-byte set other than
// code page 437. The C1 range 0x80 to 0x9F is never returned.
char InSet(char16_t c, TextEncoding encoding) {
  if (c < 0x80) return static_cast<char>(c);
  if (encoding == TextEncoding::kAscii || c < 0xA0 || c > 0xFF) return kMissing;
  if (encoding == TextEncoding::kLatin9 && Latin9Replaced(c)) return kMissing;
  return static_cast<char>(c);
}

std::string Utf8Line(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() * 2);
  std::size_t plain = 0;  // start of the bytes not yet written
  const auto flush = [&](std::size_t end) { out += platform::Cp437ToUtf8(cp437.substr(plain, end - plain)); };
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const auto b = static_cast<unsigned char>(cp437[i]);
    if (!IsControl(b)) continue;
    flush(i);
    plain = i + 1;
    out += b == 0x7F ? kDeleteGlyph : kControlGlyphs[b];
  }
  flush(cp437.size());
  return out;
}

std::string SingleByteLine(std::string_view cp437, TextEncoding encoding) {
  // One UTF-16 unit per byte: the code page has no character beyond them.
  const std::u16string chars = platform::Cp437ToUtf16(cp437);
  std::string out;
  out.reserve(cp437.size());
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const auto b = static_cast<unsigned char>(cp437[i]);
    if (b == 0x00) {
      out += ' ';
    } else if (IsControl(b)) {
      out += '.';
    } else {
      out += encoding == TextEncoding::kCp437 ? cp437[i] : InSet(chars[i], encoding);
    }
  }
  return out;
}

}  // namespace

TextEncoding EncodingOfLocaleName(std::string_view locale) {
  const auto dot = locale.find('.');
  if (dot == std::string_view::npos) return TextEncoding::kAscii;
  std::string_view codeset = locale.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (const char c : codeset) {
    if (c != '-' && c != '_') folded += Folded(c);
  }
  if (folded == "utf8") return TextEncoding::kUtf8;
  if (folded == "iso88591" || folded == "latin1") return TextEncoding::kLatin1;
  if (folded == "iso885915" || folded == "latin9") return TextEncoding::kLatin9;
  if (folded == "cp437" || folded == "ibm437") return TextEncoding::kCp437;
  return TextEncoding::kAscii;
}

TextEncoding EncodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    return EncodingOfLocaleName(value);
  }
  return TextEncoding::kAscii;
}

TextEncoding EncodingOfCodePage(unsigned code_page) {
  switch (code_page) {
    case 65001:
      return TextEncoding::kUtf8;
    case 437:
      return TextEncoding::kCp437;
    case 28591:
    case 1252:
      return TextEncoding::kLatin1;
    case 28605:
      return TextEncoding::kLatin9;
    default:
      return TextEncoding::kAscii;
  }
}

TextEncoding ChooseEncoding(const OutputSystem& system) {
  if (system.named == TextEncoding::kUtf8 || system.locale_names_charset) return system.named;
  if (system.stdout_is_console || system.console_code_page == 0) return TextEncoding::kCp437;
  return EncodingOfCodePage(system.console_code_page);
}

TextEncoding EncodingOfEnvironment() {
  return ChooseEncoding({
      .named = EncodingOfLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")),
      .locale_names_charset = platform::LocaleNamesTheCharset(),
      .stdout_is_console = platform::StdoutIsTerminal(),
      .console_code_page = platform::ConsoleOutputCodePage().value_or(0),
  });
}

std::string DisplayLine(std::string_view cp437, TextEncoding encoding) {
  return encoding == TextEncoding::kUtf8 ? Utf8Line(cp437) : SingleByteLine(cp437, encoding);
}

std::string DisplayLines(const std::vector<std::string>& lines, TextEncoding encoding) {
  std::string out;
  for (const std::string& line : lines) {
    out += DisplayLine(line, encoding);
    out += '\n';
  }
  return out;
}

}  // namespace drovane::check
