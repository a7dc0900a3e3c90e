#include "driver/console.h"
#include "driver/jobs.h"
#include "driver/run_log.h"
#include "rebuild/index_rebuild.h"
#include "rebuild/replacement.h"

namespace drovane {

int Reindex_job() {
  // The index is built from the header file a replacement left behind.
  FinishInterruptedReplacement();
  OutLine();
  Reindex();
  Clockoff();
  CloseLog();
  return 0;
}

}  // namespace drovane
