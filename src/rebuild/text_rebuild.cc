#include "rebuild/text_rebuild.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/records.h"
#include "rebuild/rebuild_counts.h"
#include "rebuild/text_block.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuild;

// Many records a read: a read this large goes straight into the buffer and
// the compacted records straight to the copy, with no copy in between.
constexpr std::int64_t kRecordsPerRead = 512;

// Records of MSGTXT.BBS, as measured by the scan, whose bit is clear.
std::uint32_t CountClearBits(const ScanResult& scan) {
  if (scan.text_records <= 0) return 0;
  return static_cast<std::uint32_t>(scan.text_records - scan.kept_text.CountBelow(scan.text_records));
}

}  // namespace

std::uint32_t RebuildText(const PackRun& pack, ScanResult& scan, TakenDigests* taken) {
  const RunContext& run = pack.run;
  LargeBitSet& kept_text = scan.kept_text;
  std::uint32_t dropped = 0;
  std::vector<MsgTxtRecord> text_block(kRecordsPerRead);

  CheckedFile txt_copy;
  CheckedFile txt_file;
  txt_copy.Create(run.Os(), run.MsgFile(names::kMsgTxtTmp), kTxtSize, HERE, run.MsgFile(names::kMsgTxt));
  txt_copy.BufferWrites();
  txt_copy.WriteBehind();
  txt_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  // Every record is read, into the buffer itself: the journal needs a
  // digest of the whole file, and the dropped records, read here with the
  // kept ones around them, cost far less than reading the file again.
  txt_file.ReadDirectly();

  // The clear bits only give the progress figure its denominator.
  Out(std::string(kBullet) + "Mapping (memory)");
  dropped = CountClearBits(scan);
  ScreenText("\r");

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  // 64-bit, so that a large base cannot wrap the sum.
  const std::int64_t whole = static_cast<std::int64_t>(scan.kept_text_records) + dropped;
  // To the end of the file, which the job's lock keeps at the size the scan
  // measured; no survivor's text lies beyond it, and no bit either.
  const std::int64_t records = txt_file.Length(HERE);
  DigestTaker written;
  DigestTaker read;
  for (std::int64_t at = 0; at < records;) {
    const std::int64_t want = std::min(kRecordsPerRead, records - at);
    const std::int64_t records_read = txt_file.ReadRecords(text_block.data(), want, HERE);
    read.Add(text_block.data(), records_read, kTxtSize);
    const std::int64_t surviving = CompactTextBlock(text_block.data(), records_read, at, kept_text);
    if (surviving > 0) txt_copy.WriteRecords(text_block.data(), surviving, HERE);
    written.Add(text_block.data(), surviving, kTxtSize);
    // A file cut short behind our back gives what it still holds.
    if (records_read < want) break;
    at += records_read;
    ScreenFigure(TextProgressFigure(at, whole));
    StopIfAsked(run.Os(), kStoppedNothingReplaced);
  }
  ScreenLine("       ");

  txt_file.Close(HERE);
  txt_copy.Close(HERE);
  kept_text.Done();
  if (taken != nullptr) *taken = {read.Taken(), written.Taken()};
  return dropped;
}

}  // namespace drovane
