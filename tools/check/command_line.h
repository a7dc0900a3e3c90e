// The command line of drovane-check, read with getopt_long: options as
// --name value or --name=value, in any place, "--" ending them; the first
// argument that is not an option may be the command. The preview also
// takes the pack's own switches as the pack spells them (one dash, any
// letter case), taken out before getopt_long sees the rest.
//
//   drovane-check [check] [--json] [--cp437] [DIR]
//   drovane-check list [--board N]... [--summary] [--text NUM] [--json] [--cp437] [DIR]
//   drovane-check preview [-R] [-DEL] [-C] [-W] [--json] [DIR]
//   drovane-check export [--mbox|--jsonl] [--dropped] [--board N] [DIR]
//   drovane-check --help | --version
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "check/pack_preview.h"

namespace drovane::check {

// Exit code of a command line the tool does not understand; it lies
// outside the error numbers of a failed read.
inline constexpr int kUsageExit = 64;

struct Options {
  enum class Command { kCheck, kList, kPreview, kExport, kHelp, kVersion };
  Command command = Command::kCheck;
  bool json = false;
  bool cp437 = false;  // text for people as raw code page 437 bytes
  bool summary = false;
  std::set<int> boards;  // for export, the one board it is limited to
  std::optional<std::int16_t> text_of;
  std::optional<std::string> dir;
  PreviewSwitches pack;  // the preview's -R, -DEL, -C, -W
  bool jsonl = false;    // export as JSON Lines instead of an mbox
  bool dropped = false;  // export what DROVANE.BAK's manifest lists as dropped
};

// Parses the whole argument vector (argv[0] is the program). On a mistake
// returns nothing and sets `error` to a line that says what is wrong.
std::optional<Options> ParseCommandLine(int argc, char* const* argv, std::string* error);

// The lines of the usage, and the whole help text that starts with them.
std::string SynopsisText();
std::string UsageText();

}  // namespace drovane::check
