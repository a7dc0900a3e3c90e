// The last-read update: moves users' pointers onto the new numbers.
#pragma once

#include "rebuild/rebuild_counts.h"
#include "run/pack_run.h"
#include "scan/survivor_table.h"

namespace drovane {

// Translates every record of LASTREAD.BBS and the HighMsgRead of every
// record of USERS.BBS onto the new numbers of `survivors` when renumbering;
// as many records are treated as the
// longer of the two files holds (a missing file holds none), LASTREAD gains
// an all-zero record for each user it lacks, and USERS never grows. Normal
// mode writes LASTREAD.TMP and USERS.TMP for the replacement and returns
// which it wrote. A missing file is skipped silently; one that exists but
// cannot be opened fails the run.
UserFileCopies UpdateLastRead(const PackRun& pack, const SurvivorTable& survivors);

class InPlaceProgress;

// The same in place, from the checkpoint in force of `progress` on: the
// live files are rewritten a chunk at a time, each chunk's records saved
// in the progress record before they are overwritten; the numbers are
// those of the plan's survivors.
void UpdateLastReadInPlace(const PackRun& pack, InPlaceProgress& progress);

// True when the pack will renumber: -R, or a last header of MSGHDR.BBS
// that calls for it (CallsForRenumbering), as the scan decides it.
bool PackWillRenumber(const PackRun& pack);

}  // namespace drovane
