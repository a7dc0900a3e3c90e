// The preview: every header a pack would drop, and why, decided by the
// pack's own scan (scan/header_scan.h) over the files as they lie. The
// files are opened for reading only and without a lock, nothing is
// created or written, and the board may hold any of them meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "check/base_location.h"
#include "rebuild/in_place_progress.h"
#include "run/pack_run.h"
#include "scan/scan_result.h"

namespace drovane::check {

// The pack's switches that the preview takes. Renumbering and cleaning
// change no decision; they are taken so that a pack's command line can be
// given as it is.
struct PreviewSwitches {
  bool renumber = false;        // -R
  bool purge = false;           // -DEL
  bool clean = false;           // -C
  bool write_in_place = false;  // -W
};

struct PackPreview {
  // The mode the pack would use: -W, or its space test on a drive that
  // cannot hold a second copy of the base.
  bool in_place = false;
  std::int64_t messages = 0;  // headers of MSGHDR.BBS
  std::int64_t kept = 0;      // headers the pack would keep
  // The headers it would drop, in header order.
  std::vector<DroppedHeader> dropped;
  // More than kMaxSurvivors would remain: the pack would fail (error 201)
  // and drop nothing.
  bool too_many_survivors = false;
  // A journal or progress record of an interrupted pack is in the base
  // directory: the next pack finishes that pack first, so what it drops
  // may differ.
  bool interrupted_pack = false;
  // What DROVANE.WIP holds: one whose plan never came into force is no
  // pack to finish (the next pack starts over), a damaged one stops it.
  InPlaceRecordState in_place_record = InPlaceRecordState::kNone;
};

// Runs the scan the pack would run with these switches on the base at
// `where`. Throws ReadFailure when a file cannot be read.
PackPreview PreviewPack(const BaseLocation& where, const PreviewSwitches& switches);

}  // namespace drovane::check
