// What the companion programs' command lines say of a long option, looked
// up by the value getopt_long answers for it, in the program's own table.
#pragma once

#include <getopt.h>

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drovane::tools {

// "--name" of the long option that answers `value`, else "-c" for the
// short one it is.
inline std::string LongName(std::span<const option> options, int value) {
  for (const option& o : options) {
    if (o.name != nullptr && o.val == value) return std::string("--") + o.name;
  }
  return "-" + std::string(1, static_cast<char>(value));
}

// True when the option that answers `value` takes no value. MinGW-w64's
// getopt_long answers ':' for a value given to such a switch, where glibc's
// answers '?', so the programs ask before they say what was missing.
inline bool TakesNoValue(std::span<const option> options, int value) {
  for (const option& o : options) {
    if (o.name != nullptr && o.val == value) return o.has_arg == no_argument;
  }
  return false;
}

// The value of an option that takes a number: all of `text` a decimal
// number from `low` to `high`.
inline std::optional<long> ParseNumber(std::string_view text, long low, long high) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace drovane::tools
