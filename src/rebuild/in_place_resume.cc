#include "rebuild/in_place_resume.h"

#include <cstdint>
#include <string>

#include "arrays/large_bit_set.h"
#include "base/in_place_records.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_check.h"
#include "rebuild/in_place_pack.h"
#include "rebuild/in_place_progress.h"
#include "run/base_hold.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/pack_run.h"
#include "run/run_log.h"
#include "scan/survivor_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kInPlaceResume;

// An interrupted pack's own switches decide the rest of it, whatever this
// run's are.
PackDecisions DecisionsOf(const InPlacePlan& plan) {
  PackDecisions decisions;
  decisions.write_in_place = true;
  decisions.renumber = plan.Has(kInPlaceRenumber);
  decisions.clean = plan.Has(kInPlaceClean);
  decisions.purge = plan.Has(kInPlacePurge);
  // As the scan of the interrupted pack left it.
  if (decisions.purge) decisions.sharing = platform::Sharing::kShared;
  return decisions;
}

// The bit set of the kept text records, as the plan keeps them, for a
// pack that resumes in the text phase; empty for the later phases.
LargeBitSet KeptTextOf(const InPlaceProgress& progress) {
  LargeBitSet kept_text;
  if (static_cast<InPlacePhase>(progress.Now().phase) != InPlacePhase::kText) return kept_text;
  const InPlacePlan& plan = progress.Plan();
  if (!kept_text.Init(plan.text_records)) RaiseFailure(err::kOutOfMemory, HERE);  // no file: memory
  for (const Survivor& s : plan.survivors) kept_text.SetRange(s.old_start, s.count);
  return kept_text;
}

}  // namespace

void FinishInterruptedInPlacePack(const RunContext& run) {
  InPlaceProgress progress(run.Os());
  const std::string path = run.MsgFile(kInPlaceProgressName);
  const InPlaceRecordState state = progress.Load(path, run.settings.msg_path, HERE);
  // Half the base may be packed: only the record could tell which half.
  // It stays for whoever puts the base right.
  const auto fail_damaged = [&] {
    Status(kInPlaceDamagedText);
    run.log.Write(std::string(kBullet) + kInPlaceDamagedText);
    RaiseFailure(err::kReadError, HERE, path);
  };
  if (state == InPlaceRecordState::kDamaged) fail_damaged();
  if (state != InPlaceRecordState::kInterrupted) return;
  const InPlacePlan& plan = progress.Plan();
  const PackDecisions decisions = DecisionsOf(plan);
  bool restored = false;
  {
    BaseHold hold(run);
    for (const char* name : {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo,
                             names::kLastRead, names::kUsers}) {
      hold.Take(name, HERE);
    }
    // The limits are checked again: the interrupted pack may have met
    // them, and under them it would stop at the same place again.
    CheckBeforeFinishing(run, decisions, progress);
    PackRun pack(run, decisions);
    // Nothing is written before the base is known to be the one the
    // record was made for.
    if (plan.has_base) {
      BaseComparison base = CompareBase(run, pack.decisions.sharing, progress);
      // A power cut in the middle of a safe point can leave its checkpoint
      // on disk without the data it seals: the checkpoint before it then
      // stands, if the files are what it says.
      if (base.state == BaseAgainstRecord::kChanged && progress.FallBack() &&
          CompareBase(run, pack.decisions.sharing, progress).state == BaseAgainstRecord::kAsRecorded) {
        base.state = BaseAgainstRecord::kAsRecorded;
      }
      if (base.state == BaseAgainstRecord::kChanged && progress.FellBack()) {
        // Neither checkpoint is what the files hold: no power cut leaves that.
        fail_damaged();
      }
      if (base.state == BaseAgainstRecord::kChanged) FailChangedDuringPack(run, BaseFileName(base.changed));
      if (base.state == BaseAgainstRecord::kRestored) {
        progress.Finish(HERE);
        restored = true;
      }
    }
    if (!restored) {
      LargeBitSet kept_text = KeptTextOf(progress);
      run.Os().HoldStopSignals();
      RunInPlacePhases(pack, progress, kept_text);
    }
  }
  const char* const line = restored ? "The base was restored: the interrupted pack is dropped"
                                    : "Finished an interrupted write-in-place pack";
  Status(line);
  run.log.Write(std::string(kBullet) + line);
}

}  // namespace drovane
