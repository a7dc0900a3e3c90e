#include <string>

#include "base/records.h"
#include "driver/checked_file.h"
#include "driver/console.h"
#include "driver/failure.h"
#include "driver/jobs.h"
#include "driver/run_log.h"
#include "driver/settings.h"
#include "driver/write_in_place_sequence.h"
#include "platform/system.h"
#include "rebuild/header_rebuild.h"
#include "rebuild/lastread_update.h"
#include "rebuild/replacement.h"
#include "rebuild/text_rebuild.h"
#include "scan/header_scan.h"
#include "scan/renumber_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = 0x0204;
// Room a normal pack wants beyond the new copies of the files.
constexpr std::int64_t kPackMargin = 1048576;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Shows the directories and switches to the write-in-place mode when the
// drive cannot hold a second copy of the base.
void ChooseMode() {
  Status("Messagbase Path :  " + Quoted(Settings.MsgPath));
  Status("SysPath:        :  " + Quoted(Settings.Syspath));
  Status("CfgPath:        :  " + Quoted(Settings.CfgPath));
  OutLine();
  Status("Checking Disk Space");
  CheckedFile Txt;
  CheckedFile Hdr;
  CheckedFile Idx;
  CheckedFile Toidx;
  Txt.OpenExisting(MsgFilePath(names::kMsgTxt), kTxtSize, HERE);
  Hdr.OpenExisting(MsgFilePath(names::kMsgHdr), kHdrSize, HERE);
  Idx.OpenExisting(MsgFilePath(names::kMsgIdx), kIdxSize, HERE);
  Toidx.OpenExisting(MsgFilePath(names::kMsgToIdx), kToIdxSize, HERE);
  // 64-bit: the estimate of a large base must not wrap.
  const std::int64_t Sizestuff =
      kPackMargin + 256 * Txt.Length(HERE) + 187 * Hdr.Length(HERE) + 3 * Idx.Length(HERE) + 36 * Toidx.Length(HERE);
  const std::int64_t Diskleft = platform::FreeSpace(Settings.MsgPath);
  if (Diskleft < Sizestuff) {
    Settings.Writeinplacemode = true;
    Status("Write In Place Needed");
  }
  Txt.Close(HERE);
  Hdr.Close(HERE);
  Toidx.Close(HERE);
  Idx.Close(HERE);
}

void NormalSequence() {
  InitNewArray();
  Scan_hdr();
  Rebuild_msgtxt();
  Rebuild_hdr();
  Redo_LastRead1();
  Rename_them();
}

}  // namespace

int Pack_job() {
  // A replacement that an earlier run left half done is finished before
  // the base is read.
  FinishInterruptedReplacement();
  ChooseMode();
  if (Settings.Writeinplacemode) {
    Writeinplace_sequence();
  } else {
    NormalSequence();
  }
  StorNewNum.Done();
  OutLine();
  Status("Packing Complete");
  Updatelog(std::string(kBullet) + "Packing Complete");
  Clockoff();
  CloseLog();
  return 0;
}

}  // namespace drovane
