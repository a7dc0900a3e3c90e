// What the companion programs' command lines say of a long option, looked
// up by the value getopt_long answers for it, in the program's own table.
#pragma once

#include <getopt.h>

#include <span>
#include <string>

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

}  // namespace drovane::tools
