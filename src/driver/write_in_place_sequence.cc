#include "driver/write_in_place_sequence.h"

#include "rebuild/header_rebuild.h"
#include "rebuild/lastread_update.h"
#include "rebuild/text_rebuild.h"
#include "scan/header_scan.h"
#include "scan/renumber_table.h"

namespace drovane {

void Writeinplace_sequence(PackRun& pack) {
  InitNewArray(pack);
  Scan_hdr_writeinplace(pack);
  Rebuild_msgtxt_writeinplace(pack);
  Rebuild_hdr_writeinplace(pack);
  Redo_LastRead1(pack);
}

}  // namespace drovane
