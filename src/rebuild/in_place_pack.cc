#include "rebuild/in_place_pack.h"

#include <cstdint>
#include <utility>

#include "base/in_place_records.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "rebuild/header_rebuild.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_check.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/lastread_update.h"
#include "rebuild/replacement.h"
#include "rebuild/text_rebuild.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "scan/header_scan.h"
#include "scan/scan_result.h"
#include "scan/survivor_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kPackInPlace;

std::uint8_t FlagsOf(const PackRun& pack) {
  std::uint8_t flags = 0;
  if (pack.decisions.renumber) flags |= kInPlaceRenumber;
  if (pack.decisions.clean) flags |= kInPlaceClean;
  if (pack.decisions.purge) flags |= kInPlacePurge;
  if (pack.run.settings.log) flags |= kInPlaceLog;
  return flags;
}

// The plan of the pack from what its scan decided; the survivor table
// moves into it.
InPlacePlan PlanOf(const PackRun& pack, ScanResult& scan) {
  const platform::DateTime& today = scan.date;
  InPlacePlan plan;
  plan.flags = FlagsOf(pack);
  plan.year = static_cast<std::int16_t>(today.year);
  plan.month = static_cast<std::uint8_t>(today.month);
  plan.day = static_cast<std::uint8_t>(today.day);
  plan.text_records = scan.text_records;
  // Text the board appended while the scan read the headers may belong to
  // a header the scan took for one without its text. Nothing is written
  // yet: the next run packs the base with the post.
  if (RecordsNow(pack.run, pack.decisions.sharing, names::kMsgTxt, kTxtSize) > plan.text_records) {
    OutLine();
    SayBaseChangedNothingReplaced(pack.run);
    RaiseFailure(err::kAccessDenied, HERE, pack.run.MsgFile(names::kMsgTxt));
  }
  // The headers the scan read, each kept or dropped: what the board
  // appended since is carried over by the header phase.
  plan.header_records = scan.headers_read;
  plan.survivors = std::move(scan.survivors);
  // What the pack finds, so that a run that finishes it can tell whether
  // the base is still this one.
  DigestBase(pack.run, pack.decisions.sharing, plan.text_records, plan.header_records, scan.header_digest,
             pack.decisions.renumber, plan);
  return plan;
}

}  // namespace

void RunInPlacePhases(const PackRun& pack, InPlaceProgress& progress, LargeBitSet& kept_text) {
  const auto phase = static_cast<InPlacePhase>(progress.Now().phase);
  // The log is written as each phase ends, as in the normal pack.
  if (phase == InPlacePhase::kText) CompactTextInPlace(pack, kept_text, progress);
  pack.run.log.Flush(HERE);
  if (phase != InPlacePhase::kUsers) RebuildHeadersInPlace(pack, progress);
  pack.run.log.Flush(HERE);
  UpdateLastReadInPlace(pack, progress);
  progress.Finish(HERE);
  pack.run.Os().ReleaseStopSignals();
}

bool PackInPlace(PackRun& pack) {
  ScanResult scan = ScanHeadersInPlace(pack);
  if (!SurvivorsToPack(scan)) return false;
  pack.decisions.renumber = scan.renumber;
  if (scan.shares_files) pack.decisions.sharing = platform::Sharing::kShared;
  InPlacePlan plan = PlanOf(pack, scan);
  const std::int64_t redo_bytes = CheckBeforeFirstWrite(pack, plan, scan.dropped_per_board);
  // The log is written up to here: a log that cannot be written fails the
  // pack before it changes anything.
  pack.run.log.Flush(HERE);
  // From the first write on, a stop signal waits for the next safe point.
  pack.run.Os().HoldStopSignals();
  InPlaceProgress progress(pack.run.Os());
  progress.Begin(pack.run.MsgFile(kInPlaceProgressName), pack.run.settings.msg_path, std::move(plan), redo_bytes,
                 {CheckpointAt(InPlacePhase::kText, 0, 0), {}}, HERE);
  RunInPlacePhases(pack, progress, scan.kept_text);
  return true;
}

}  // namespace drovane
