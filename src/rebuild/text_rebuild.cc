#include "rebuild/text_rebuild.h"

#include <string>
#include <vector>

#include "base/records.h"
#include "rebuild/text_block.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuild;

// Records of MSGTXT.BBS, as measured by the scan, whose bit is clear.
std::uint32_t CountClearBits(const ScanResult& scan) {
  if (scan.text_records <= 0) return 0;
  return static_cast<std::uint32_t>(scan.text_records - scan.kept_text.CountBelow(scan.text_records));
}

}  // namespace

std::uint32_t RebuildText(const PackRun& pack, ScanResult& scan) {
  const RunContext& run = pack.run;
  LargeBitSet& kept_text = scan.kept_text;
  std::uint32_t dropped = 0;
  std::int64_t next_record = 0;
  // Many blocks a read: a read this large goes straight into the buffer and
  // the compacted records straight to the copy, with no copy in between.
  constexpr std::int64_t kRecordsPerRead = 512;
  std::vector<MsgTxtRecord> text_block(kRecordsPerRead);

  CheckedFile txt_copy;
  CheckedFile txt_file;
  txt_copy.Create(run.Os(), run.MsgFile(names::kMsgTxtTmp), kTxtSize, HERE, run.MsgFile(names::kMsgTxt));
  txt_copy.BufferWrites();
  txt_copy.WriteBehind();
  txt_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);

  // The clear bits only give the progress figure its denominator.
  Out(std::string(kBullet) + "Mapping (memory)");
  dropped = CountClearBits(scan);
  ScreenText("\r");

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  // 64-bit, so that a large base cannot wrap the sum.
  const std::int64_t whole = static_cast<std::int64_t>(scan.kept_text_records) + dropped;
  // To the end of the file, which the job's lock keeps at the size the scan
  // measured; no survivor's text lies beyond it.
  while (!txt_file.AtEnd(HERE)) {
    const std::int64_t records_read = txt_file.ReadRecords(text_block.data(), kRecordsPerRead, HERE);
    if (records_read == 0) break;
    const std::int64_t surviving = CompactTextBlock(text_block.data(), records_read, next_record, kept_text);
    next_record += records_read;
    ScreenFigure(TextProgressFigure(next_record, whole));
    if (surviving > 0) txt_copy.WriteRecords(text_block.data(), surviving, HERE);
    StopIfAsked(run.Os(), kStoppedNothingReplaced);
  }
  ScreenLine("       ");

  txt_file.Close(HERE);
  txt_copy.Close(HERE);
  kept_text.Done();
  return dropped;
}

}  // namespace drovane
