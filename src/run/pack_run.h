// What a pack decided and the run it works in (PackRun), handed to every
// phase. The tables a phase makes are its own result, declared in the layer
// that makes it: the scan's ScanResult (scan/scan_result.h), the rebuild's
// RebuildCounts and UserFileCopies (rebuild/rebuild_counts.h). The pack
// job hands each phase what it reads and keeps what it returns.
#pragma once

#include "platform/record_file.h"
#include "run/run_context.h"
#include "run/settings.h"

namespace drovane {

// What this pack does. Taken from the switches when the pack starts
// (SwitchedDecisions); then the pack job's space test may choose the
// write-in-place mode, and the job takes from the scan's result whether
// the survivors are renumbered (a last header that calls for it) and
// whether the pack gives up the locks (the in-place purge); a run that
// finishes an interrupted pack takes them from its progress record's plan
// instead. Only the pack's sequence (the pack job, the write-in-place
// pack) changes them; the phases read these, never the switches of the
// same names, which stay as start-up read them.
struct PackDecisions {
  bool write_in_place = false;
  bool renumber = false;
  bool clean = false;
  bool purge = false;
  // A dry run: the scan decides as the pack would and writes nothing (no
  // MSGHDR.TMP); nothing after the scan runs.
  bool dry_run = false;
  // -BAK: the base the pack replaces is kept in DROVANE.BAK (normal mode
  // only; a write-in-place pack keeps none).
  bool keep_backup = false;
  // How the phases open a base or system file that the job does not hold.
  // Exclusive, until the write-in-place scan with -DEL says to share:
  // from there on that pack shares the board configuration (and anything
  // else it opens unheld) with the running board.
  platform::Sharing sharing = platform::Sharing::kExclusive;
};

// The decisions the switches alone make.
inline PackDecisions SwitchedDecisions(const RunSettings& settings) {
  PackDecisions d;
  d.write_in_place = settings.write_in_place;
  d.renumber = settings.renumber;
  d.clean = settings.clean;
  d.purge = settings.purge;
  d.dry_run = settings.dry_run;
  d.keep_backup = settings.keep_backup;
  return d;
}

struct PackRun {
  // A pack that does what the switches say.
  explicit PackRun(const RunContext& context) : run(context), decisions(SwitchedDecisions(context.settings)) {}
  PackRun(const RunContext& context, const PackDecisions& decided) : run(context), decisions(decided) {}
  PackRun(const PackRun&) = delete;
  PackRun& operator=(const PackRun&) = delete;

  const RunContext& run;
  PackDecisions decisions;
};

}  // namespace drovane
