// Run settings: what start-up read from the command line, the environment
// and MORVACFG.DAT. The run context holds them (run_context.h); only
// start-up fills them, and every job and phase after it reads them through
// a const context. What a pack decides for itself (renumbering, the mode,
// ...) is the pack's own (PackDecisions, pack_run.h), started from these
// switches.
#pragma once

#include <string>

#include "base/records.h"

namespace drovane {

struct RunSettings {
  bool pack = false;            // -P
  bool reindex = false;         // -I
  bool renumber = false;        // -R
  bool purge = false;           // -DEL
  bool write_in_place = false;  // -W
  bool clean = false;           // -C
  bool log = false;             // -LOG
  bool dry_run = false;         // -DRY, --dry-run
  bool keep_backup = false;     // -BAK
  bool show_help = false;       // -?, -h, --help
  bool show_version = false;    // --version
  bool json = false;            // --json: one JSON document on standard output instead of the lines
  std::string sys_path;         // system directory: empty or ending in a separator
  std::string cfg_path;         // where MORVACFG.DAT was found: empty or sys_path
  std::string msg_path;         // message base directory: empty or ending in a separator
  // The log -LOG writes: MORVA_LOG, else drovane.log in the current
  // directory; and its directory, where error.log goes too: empty (the
  // current one) or ending in a separator.
  std::string log_file = names::kLog;
  std::string log_dir;
};

}  // namespace drovane
