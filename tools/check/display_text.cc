/*
 * Picks the output encoding from locale settings and rewrites code page 437 lines for it. Ordinary
 * bytes are converted or copied a run at a time, and each control byte between two runs is
 * replaced on its own. The functions keep no state between calls, so the caller picks an encoding
 * once and passes it along.
 */
#include "check/display_text.h"

#include <cstdlib>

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

bool IsControl(unsigned char b) { return b < 0x20 || b == 0x7F; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool NamesUtf8Codeset(std::string_view locale) {
  const auto dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = locale.substr(dot + 1);
  // Without an '@' the find returns npos and the whole codeset stays. "de_DE.UTF-8@euro" gives
  // "UTF-8" here, which folds to "utf8".
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (const char c : codeset) {
    if (c != '-' && c != '_') folded += Folded(c);
  }
  return folded == "utf8";
}

TextEncoding EncodingOfLocale(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* value : {lc_all, lc_ctype, lang}) {
    // The first setting with a value decides even when it names no codeset: LC_ALL=C with
    // LANG=en_US.UTF-8 gives code page 437.
    if (value == nullptr || *value == '\0') continue;
    return NamesUtf8Codeset(value) ? TextEncoding::kUtf8 : TextEncoding::kCp437;
  }
  return TextEncoding::kCp437;
}

TextEncoding EncodingOfEnvironment() {
  return EncodingOfLocale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

std::string DisplayLine(std::string_view cp437, TextEncoding encoding) {
  std::string out;
  out.reserve(cp437.size() * (encoding == TextEncoding::kUtf8 ? 2 : 1));
  std::size_t plain = 0;  // start of the bytes not yet written
  const auto flush = [&](std::size_t end) {
    const std::string_view run = cp437.substr(plain, end - plain);
    out += encoding == TextEncoding::kUtf8 ? platform::Cp437ToUtf8(run) : std::string(run);
  };
  // For the bytes 'a', 0x01, 'b' the loop flushes "a" at i = 1, moves plain to 2 and adds the
  // replacement; the flush after the loop writes "b".
  for (std::size_t i = 0; i < cp437.size(); ++i) {
    const auto b = static_cast<unsigned char>(cp437[i]);
    if (!IsControl(b)) continue;
    flush(i);
    plain = i + 1;
    if (b == 0x00) {
      out += ' ';
    } else if (encoding == TextEncoding::kCp437) {
      out += '.';
    } else {
      // 0x7F lies past the 32 entries of the table, so it must be singled out before b is used as
      // an index.
      out += b == 0x7F ? kDeleteGlyph : kControlGlyphs[b];
    }
  }
  flush(cp437.size());
  return out;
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
