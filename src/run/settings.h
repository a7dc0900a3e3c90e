// Run settings: what start-up read from the command line, the environment
// and MORVACFG.DAT. The run context holds them (run_context.h); only
// start-up fills them, and every job and phase after it reads them through
// a const context. What a pack decides for itself (renumbering, the mode,
// ...) is the pack's own (PackDecisions, pack_run.h), started from these
// switches.
#pragma once

#include <string>

namespace drovane {

struct RunSettings {
  bool Pack = false;              // -P
  bool Redoindex = false;         // -I
  bool ReNumber = false;          // -R
  bool Purge = false;             // -DEL
  bool Writeinplacemode = false;  // -W
  bool Clean = false;             // -C
  bool Log = false;               // -LOG
  bool DryRun = false;            // -DRY, --dry-run
  bool Show_switch = false;       // -?, -h, --help
  std::string Syspath;            // system directory: empty or ending in a separator
  std::string CfgPath;            // where MORVACFG.DAT was found: empty or Syspath
  std::string MsgPath;            // message base directory: empty or ending in a separator
};

}  // namespace drovane
