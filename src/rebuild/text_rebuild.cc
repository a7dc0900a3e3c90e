#include "rebuild/text_rebuild.h"

#include <algorithm>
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

// Many records a read: a read this large goes straight into the buffer and
// the compacted records straight to the copy, with no copy in between.
constexpr std::int64_t kRecordsPerRead = 512;
// Dropped records fewer than this between kept ones are read with them:
// reading them costs less than the system call a skip takes.
constexpr std::int64_t kSkippedRun = 32;

// The records of the next read from `at` on, which the bits decide: it
// starts at the first kept record and ends after the last kept one before
// a run of kSkippedRun dropped records, the end of the file or a full
// buffer. `first` == `records` when no kept record is left.
void NextRead(const LargeBitSet& kept, std::int64_t at, std::int64_t records, std::int64_t& first, std::int64_t& end) {
  first = kept.NextSet(at, records);
  end = first;
  const std::int64_t limit = std::min(records, first + kRecordsPerRead);
  for (std::int64_t p = first; p < limit;) {
    end = kept.NextClear(p, limit);
    p = kept.NextSet(end, limit);
    if (p - end >= kSkippedRun) break;
  }
}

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
  std::vector<MsgTxtRecord> text_block(kRecordsPerRead);

  CheckedFile txt_copy;
  CheckedFile txt_file;
  txt_copy.Create(run.Os(), run.MsgFile(names::kMsgTxtTmp), kTxtSize, HERE, run.MsgFile(names::kMsgTxt));
  txt_copy.BufferWrites();
  txt_copy.WriteBehind();
  txt_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  // Only kept records are read, each read into the buffer itself.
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
  for (std::int64_t at = 0; at < records;) {
    std::int64_t first = 0;
    std::int64_t end = 0;
    NextRead(kept_text, at, records, first, end);
    if (first < end) {
      txt_file.Seek(first, HERE);
      const std::int64_t records_read = txt_file.ReadRecords(text_block.data(), end - first, HERE);
      const std::int64_t surviving = CompactTextBlock(text_block.data(), records_read, first, kept_text);
      if (surviving > 0) txt_copy.WriteRecords(text_block.data(), surviving, HERE);
      // A file cut short behind our back gives what it still holds.
      if (records_read < end - first) break;
    }
    at = std::max(end, first);
    ScreenFigure(TextProgressFigure(at, whole));
    StopIfAsked(run.Os(), kStoppedNothingReplaced);
  }
  ScreenLine("       ");

  txt_file.Close(HERE);
  txt_copy.Close(HERE);
  kept_text.Done();
  return dropped;
}

}  // namespace drovane
