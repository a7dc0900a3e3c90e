#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "rebuild/text_block.h"
#include "rebuild/text_rebuild.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuildInPlace;

}  // namespace

// Survivors move towards the start of the file: every block writes at most
// as many records as it read, at a place no later than where it was read,
// so nothing is overwritten before it has been read and the file never
// grows (no disk space is needed).
void Rebuild_msgtxt_writeinplace(PackRun& pack) {
  const LargeBitSet& kept_text = pack.scan.kept_text;
  const std::uint32_t kept_records = pack.scan.kept_text_records;
  std::int64_t Where = 0;           // next record to read
  std::int64_t Overwriteplace = 0;  // where the next survivor goes
  std::vector<MsgTxtRecord> Txt1(Maxtxt);

  CheckedFile Txt;
  Txt.OpenExisting(pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.sharing);

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  // The end test is made at the write position that each block leaves.
  while (!Txt.AtEnd(HERE)) {
    Txt.Seek(Where, HERE);
    const std::int64_t Recordsread = Txt.ReadRecords(Txt1.data(), Maxtxt, HERE);
    // Not at the end, yet nothing to read: the file shrank under us. Going
    // on would cut records that were never read.
    if (Recordsread == 0) RaiseFailure(err::kReadError, HERE);
    const bool last_block = Txt.AtEnd(HERE);
    const std::int64_t surviving = CompactTextBlock(Txt1.data(), Recordsread, Where, kept_text);
    Where += Recordsread;
    ScreenFigure(TextProgressFigure(Overwriteplace, kept_records));
    Txt.Seek(Overwriteplace, HERE);
    if (surviving > 0) Txt.WriteRecords(Txt1.data(), surviving, HERE);
    Overwriteplace += surviving;
    ScreenFigure(TextProgressFigure(Overwriteplace, kept_records));
    // The last block is written: everything behind it, old text and any
    // trailing partial record, goes.
    if (last_block) Txt.Truncate(HERE);
  }
  OutLine("       ");

  // The compacted text must be on disk before the headers are rewritten to
  // point into it.
  Txt.Sync(HERE);
  Txt.Close(HERE);
  Out(std::string(kBullet) + "Mapping (memory)");
  ScreenText("\r");
  pack.scan.kept_text.Done();
}

}  // namespace drovane
