// drovane-restore's command line.
#pragma once

#include <optional>
#include <string>

#include "restore/restore_plan.h"

namespace drovane::restore {

inline constexpr int kUsageExit = 64;

struct Options {
  enum class Command { kRestore, kHelp, kVersion } command = Command::kRestore;
  std::optional<std::string> source;  // the base directory to take messages from
  bool dropped = false;
  bool dry_run = false;
  std::optional<int> board;
  std::optional<int> first, last;  // --number N or N-M
};

// The options, or nothing with `*error` saying what is wrong.
std::optional<Options> ParseCommandLine(int argc, char* const* argv, std::string* error);

std::string SynopsisText();
std::string UsageText();

}  // namespace drovane::restore
