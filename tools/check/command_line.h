// The command line of drovane-check.
//
//   drovane-check [check] [--json] [DIR]
//   drovane-check list [--board N]... [--summary] [--text NUM] [--json] [DIR]
//   drovane-check --help | --version
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace drovane::check {

// Exit code of a command line the tool does not understand; it lies
// outside the error numbers of a failed read.
inline constexpr int kUsageExit = 64;

struct Options {
  enum class Command { kCheck, kList, kHelp, kVersion };
  Command command = Command::kCheck;
  bool json = false;
  bool summary = false;
  std::set<int> boards;
  std::optional<std::int16_t> text_of;
  std::optional<std::string> dir;
};

// Parses the arguments after the program name. On a mistake returns
// nothing and sets `error` to a line that says what is wrong.
std::optional<Options> ParseCommandLine(int argc, const char* const* argv, std::string* error);

// The help text.
std::string UsageText();

}  // namespace drovane::check
