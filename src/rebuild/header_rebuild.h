// The header and index rebuild: compacts the marked header file and writes
// the index, name and summary files for the survivors.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "rebuild/rebuild_counts.h"
#include "run/pack_run.h"
#include "scan/survivor_table.h"

namespace drovane {

// Both give the survivors of the table, in header order, their new numbers
// and text positions and translate their links; they return their counts
// (the dropped headers per board, the lowest and highest surviving number)
// and the new MSGINFO record; with -LOG the log gets the per-board report.
//
// Normal mode: reads MSGHDR.BBS as the scan read it and writes the table's
// survivors to MSGHDR.TMP, with MSGIDX.TMP, MSGTOIDX.TMP and MSGINFO.TMP.
RebuildCounts RebuildHeaders(const PackRun& pack, const SurvivorTable& survivors);
// The per-board report the log gets with -LOG, from the rebuild's `counts`:
// every board with dropped headers, its name from MSGCFG.DAT (empty when
// the file has no record for it), how many were dropped and how many stay.
// Each line goes to `put` as soon as it is made, so that a failure to read
// the names finds the heading already logged.
void BoardReport(const PackRun& pack, const RebuildCounts& counts, const std::function<void(const std::string&)>& put);

// The lines the header rebuild logs with -LOG for the headers the scan
// dropped, counted per board as the scan counts them: two for each header
// of an invalid board, and the board report.
std::int64_t HeaderRebuildLogLines(const std::array<std::uint32_t, kBoardCount + 2>& dropped_per_board);

class InPlaceProgress;

// Write-in-place mode: over MSGHDR.BBS, writing the .BBS index files, from
// the checkpoint in force of `progress` on and keeping only the survivors
// its plan lists (with the counts the checkpoint in force kept); the next
// checkpoint starts the user phase.
RebuildCounts RebuildHeadersInPlace(const PackRun& pack, InPlaceProgress& progress);

}  // namespace drovane
