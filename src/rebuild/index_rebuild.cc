#include "rebuild/index_rebuild.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/run_log.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kIndexRebuild;
// Record positions and counts of the index are signed 16-bit.
constexpr std::int64_t kMaxIndexedHeaders = 32767;

// What the index rebuild counts for MSGINFO.BBS: every header, live or not.
struct IndexCounts {
  InfoRecord info{};
  // Lowest and highest number, as unsigned 16-bit; 0 means not yet set, so
  // a header numbered 0 restarts the lowest from the next one.
  std::uint16_t lowest_number = 0;
  std::uint16_t highest_number = 0;
  std::uint16_t headers = 0;
};

// Every header counts: one numbered 0 sets the lowest back to unset, so the
// next header starts it again, and leaves the highest as it was. The header
// rebuild's survivors skip a 0 instead (header_rebuild.cc).
void TrackNumbersZeroRestartsLowest(IndexCounts& counts, std::int16_t msg_num) {
  const auto m = static_cast<std::uint16_t>(msg_num);
  if (counts.lowest_number == 0) counts.lowest_number = m;
  if (m < counts.lowest_number) counts.lowest_number = m;
  if (counts.highest_number == 0) counts.highest_number = m;
  if (m > counts.highest_number) counts.highest_number = m;
}

// Counts one header and fills its index and name records (the name record
// keeps the bytes after the name that its slot held before).
void IndexHeader(RunLog& log, const HdrRecord& h, IndexCounts& counts, IdxRecord& idx, MsgToIdxRecord& toidx) {
  ++counts.headers;
  if (IsValidBoard(h.Board)) {
    LeInt16& count = counts.info.ActiveMsgs[h.Board - 1];
    count = static_cast<std::int16_t>(count + 1);
  } else {
    log.Write("Bad area ", h.Board);
    log.Write("In message number ", h.MsgNum);
  }
  idx.MsgNum = h.MsgNum;
  idx.Board = h.Board;
  TrackNumbersZeroRestartsLowest(counts, h.MsgNum);
  toidx.Assign(h.IndexedName());
}

// Opens an index file to be written over from its start, or creates it
// when it is missing. Not emptied first: the blocks it keeps stay where
// they are, so that its flush writes the data alone.
void OpenForRewrite(const RunContext& run, CheckedFile& file, const char* name, std::size_t record_size) {
  const std::string path = run.MsgFile(name);
  const int code = file.TryOpenExisting(run.Os(), path, record_size);
  if (code == err::kFileNotFound) {
    file.Create(run.Os(), path, record_size, HERE);
  } else if (code != 0) {
    file.RaiseOpenFailure(code, HERE);
  }
}

}  // namespace

void Reindex(const RunContext& run, IndexScreen screen) {
  const bool shown = screen == IndexScreen::kShown;
  IndexCounts counts;
  std::int64_t records_done = 0;
  std::vector<HdrRecord> header_block(kHeadersPerRead);
  std::vector<IdxRecord> idx_block(kHeadersPerBlock);
  std::vector<MsgToIdxRecord> toidx_block(kHeadersPerBlock);

  // The header file is opened and measured before anything is emptied, so
  // a base that cannot be indexed keeps its old index files.
  CheckedFile hdr_file;
  hdr_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, HERE);
  const std::int64_t total_records = hdr_file.Length(HERE);
  hdr_file.ReadDirectly();
  if (total_records > kMaxIndexedHeaders) {
    Status("Too many headers to index: " + std::to_string(total_records) + ", the limit is 32767");
    RaiseFailure(err::kRangeCheck, HERE);
  }
  CheckedFile info_file;
  CheckedFile idx_file;
  CheckedFile toidx_file;
  // Written over where they lie: each keeps its owner, its permissions and
  // the job's lock.
  OpenForRewrite(run, info_file, names::kMsgInfo, kInfoSize);
  OpenForRewrite(run, idx_file, names::kMsgIdx, kIdxSize);
  OpenForRewrite(run, toidx_file, names::kMsgToIdx, kToIdxSize);
  // Rebuilt from scratch and of no use half-written: collect the writes.
  idx_file.BufferWrites();
  toidx_file.BufferWrites();
  idx_file.WriteBehind();
  toidx_file.WriteBehind();

  if (shown) {
    Status("REINDEX MODE ON");
    OutLine();
    Out(std::string(kBullet) + "Re-Building - MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");
  }

  while (!hdr_file.AtEnd(HERE)) {
    const std::int64_t records_read = hdr_file.ReadRecords(header_block.data(), kHeadersPerRead, HERE);
    if (records_read == 0) break;
    // The figures still come block by block.
    for (std::int64_t block = 0; block < records_read; block += kHeadersPerBlock) {
      const std::int64_t n = std::min<std::int64_t>(kHeadersPerBlock, records_read - block);
      for (std::int64_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        IndexHeader(run.log, header_block[static_cast<std::size_t>(block + i)], counts, idx_block[k], toidx_block[k]);
      }
      idx_file.WriteRecords(idx_block.data(), n, HERE);
      toidx_file.WriteRecords(toidx_block.data(), n, HERE);
      records_done += n;
      if (shown) ScreenFigure("  " + std::to_string(records_done * 100 / total_records) + "%");
    }
  }
  if (shown) OutLine("      ");

  counts.info.LowMsg = static_cast<std::int16_t>(counts.lowest_number);
  counts.info.TotalActive = static_cast<std::int16_t>(counts.headers);
  counts.info.HighMsg = static_cast<std::int16_t>(counts.highest_number);
  info_file.WriteRecords(&counts.info, 1, HERE);

  // On disk before the job reports success: each file cut after its last
  // record, then the three flushes side by side, of their bytes and
  // lengths, which is all a reader needs.
  CheckedFile* const written[] = {&info_file, &idx_file, &toidx_file};
  for (CheckedFile* file : written) file->Truncate(HERE);
  CheckedFile::SyncAll(written, HERE, /*data_only=*/true);
  info_file.Close(HERE);
  hdr_file.Close(HERE);
  toidx_file.Close(HERE);
  idx_file.Close(HERE);
  if (shown) OutLine();
}

}  // namespace drovane
