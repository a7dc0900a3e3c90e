// Run settings: what start-up read from the command line, the environment
// and MORVACFG.DAT. Every phase reads them; only start-up and the few phases
// named at each field change them.
#pragma once

#include <cstdint>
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
  bool Show_switch = false;       // -?
  std::string Syspath;            // system directory: empty or ending in a separator
  std::string CfgPath;            // where MORVACFG.DAT was found: empty or Syspath
  std::string MsgPath;            // message base directory: empty or ending in a separator
};

// The settings of this run.
extern RunSettings Settings;

// MsgPath + name, Syspath + name: the paths of the base and system files.
inline std::string MsgFilePath(const char* name) { return Settings.MsgPath + name; }
inline std::string SysFilePath(const char* name) { return Settings.Syspath + name; }

}  // namespace drovane
