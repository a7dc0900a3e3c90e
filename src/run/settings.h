// Run settings: what start-up read from the command line, the environment
// and MORVACFG.DAT. The run context holds them (run_context.h); every phase
// reads them, and only start-up and the few phases named at each field
// change them.
#pragma once

#include <string>

namespace drovane {

struct RunSettings {
  bool Pack = false;              // -P
  bool Redoindex = false;         // -I
  bool ReNumber = false;          // -R, or switched on by the scan
  bool Purge = false;             // -DEL
  bool Writeinplacemode = false;  // -W, or chosen by the pack's space test
  bool Clean = false;             // -C
  bool Log = false;               // -LOG
  bool DryRun = false;            // -DRY, --dry-run
  bool Show_switch = false;       // -?, -h, --help
  std::string Syspath;            // system directory: empty or ending in a separator
  std::string CfgPath;            // where MORVACFG.DAT was found: empty or Syspath
  std::string MsgPath;            // message base directory: empty or ending in a separator
};

}  // namespace drovane
