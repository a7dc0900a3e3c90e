#include "base/records.h"
#include "driver/jobs.h"
#include "driver/run_document.h"
#include "platform/system.h"
#include "rebuild/in_place_resume.h"
#include "rebuild/index_rebuild.h"
#include "rebuild/replacement.h"
#include "rebuild/restore_record.h"
#include "run/base_hold.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "scan/header_scan.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kReindexJob;

}  // namespace

JobEnd ReindexJob(const RunContext& run) {
  // The index rebuild has nothing to show before it writes: a dry run of
  // it only says that nothing changed.
  if (run.settings.dry_run) return {0, {kDryRunDone}, false, kResultDryRun};
  OutLine();
  CheckDirectory(run.Os().LockDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
  if (run.settings.json) run.report.base_bytes_before = BaseBytes(run);
  // The index is built from the header file a replacement left behind.
  RollBackInterruptedRestore(run);
  FinishInterruptedReplacement(run);
  FinishInterruptedInPlacePack(run);
  // The header file read and the three files emptied and rewritten are
  // held until the job ends.
  BaseHold hold(run);
  for (const char* name : {names::kMsgHdr, names::kMsgInfo, names::kMsgIdx, names::kMsgToIdx}) hold.Take(name, HERE);
  Reindex(run);
  return {0, {}, true, kResultIndexed};
}

}  // namespace drovane
