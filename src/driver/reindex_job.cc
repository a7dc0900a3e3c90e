#include "driver/console.h"
#include "driver/jobs.h"
#include "driver/run_log.h"
#include "rebuild/index_rebuild.h"

namespace drovane {

int Reindex_job() {
  OutLine();
  Reindex();
  Clockoff();
  CloseLog();
  return 0;
}

}  // namespace drovane
