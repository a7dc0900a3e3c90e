#include "rebuild/text_rebuild.h"

#include <string>
#include <vector>

#include "base/records.h"
#include "rebuild/text_block.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/settings.h"
#include "scan/header_scan.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuild;

// Records of MSGTXT.BBS, as measured by the scan, whose bit is clear.
std::uint32_t CountClearBits() {
  if (Size <= 0) return 0;
  return static_cast<std::uint32_t>(Size - Kbit.CountBelow(Size));
}

}  // namespace

std::uint32_t Blocksdeleted = 0;

void Rebuild_msgtxt() {
  Blocksdeleted = 0;
  std::int64_t Where = 0;
  std::vector<MsgTxtRecord> Txt1(Maxtxt);

  CheckedFile Msg1;
  CheckedFile Txt;
  Msg1.Create(MsgFilePath(names::kMsgTxtTmp), kTxtSize, HERE, MsgFilePath(names::kMsgTxt));
  Msg1.BufferWrites();
  Txt.OpenExisting(MsgFilePath(names::kMsgTxt), kTxtSize, HERE);

  // The clear bits only give the progress figure its denominator.
  Out(std::string(kBullet) + "Mapping (memory)");
  Blocksdeleted = CountClearBits();
  ScreenText("\r");

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  // 64-bit, so that a large base cannot wrap the sum.
  const std::int64_t whole = static_cast<std::int64_t>(Totalblocks) + Blocksdeleted;
  // To the end of the file, which the job's lock keeps at the size the scan
  // measured; no survivor's text lies beyond it.
  while (!Txt.AtEnd(HERE)) {
    const std::int64_t Recordsread = Txt.ReadRecords(Txt1.data(), Maxtxt, HERE);
    if (Recordsread == 0) break;
    const std::int64_t surviving = CompactTextBlock(Txt1.data(), Recordsread, Where, Kbit);
    Where += Recordsread;
    ScreenFigure(TextProgressFigure(Where, whole));
    if (surviving > 0) Msg1.WriteRecords(Txt1.data(), surviving, HERE);
  }
  ScreenLine("       ");

  Txt.Close(HERE);
  Msg1.Close(HERE);
  Kbit.Done();
}

}  // namespace drovane
