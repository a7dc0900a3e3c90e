#include "rebuild/index_rebuild.h"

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
  toidx.Assign(h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View());
}

}  // namespace

void Reindex(const RunContext& run) {
  IndexCounts counts;
  std::int64_t RecordsDone = 0;
  std::vector<HdrRecord> Hdr1(kHeadersPerBlock);
  std::vector<IdxRecord> Idx1(kHeadersPerBlock);
  std::vector<MsgToIdxRecord> Toidx1(kHeadersPerBlock);

  // The header file is opened and measured before anything is emptied, so
  // a base that cannot be indexed keeps its old index files.
  CheckedFile Hdr;
  Hdr.OpenExisting(run.MsgFile(names::kMsgHdr), kHdrSize, HERE);
  const std::int64_t TotalRecords = Hdr.Length(HERE);
  if (TotalRecords > kMaxIndexedHeaders) {
    Status("Too many headers to index: " + std::to_string(TotalRecords) + ", the limit is 32767");
    RaiseFailure(err::kRangeCheck, HERE);
  }
  CheckedFile Info;
  CheckedFile Idx;
  CheckedFile Toidx;
  // Emptied where they lie: each keeps its owner, its permissions and the
  // job's lock.
  Info.OpenEmptied(run.MsgFile(names::kMsgInfo), kInfoSize, HERE);
  Idx.OpenEmptied(run.MsgFile(names::kMsgIdx), kIdxSize, HERE);
  Toidx.OpenEmptied(run.MsgFile(names::kMsgToIdx), kToIdxSize, HERE);
  // Rebuilt from scratch and of no use half-written: collect the writes.
  Idx.BufferWrites();
  Toidx.BufferWrites();
  Idx.WriteBehind();
  Toidx.WriteBehind();

  Status("REINDEX MODE ON");
  OutLine();
  Out(std::string(kBullet) + "Re-Building - MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");

  while (!Hdr.AtEnd(HERE)) {
    const std::int64_t Recordsread = Hdr.ReadRecords(Hdr1.data(), kHeadersPerBlock, HERE);
    if (Recordsread == 0) break;
    for (std::size_t i = 0; i < static_cast<std::size_t>(Recordsread); ++i) {
      IndexHeader(run.log, Hdr1[i], counts, Idx1[i], Toidx1[i]);
    }
    Idx.WriteRecords(Idx1.data(), Recordsread, HERE);
    Toidx.WriteRecords(Toidx1.data(), Recordsread, HERE);
    RecordsDone += Recordsread;
    ScreenFigure("  " + std::to_string(RecordsDone * 100 / TotalRecords) + "%");
  }
  OutLine("      ");

  counts.info.LowMsg = static_cast<std::int16_t>(counts.lowest_number);
  counts.info.TotalActive = static_cast<std::int16_t>(counts.headers);
  counts.info.HighMsg = static_cast<std::int16_t>(counts.highest_number);
  Info.WriteRecords(&counts.info, 1, HERE);

  // On disk before the job reports success.
  Info.Sync(HERE);
  Idx.Sync(HERE);
  Toidx.Sync(HERE);
  Info.Close(HERE);
  Hdr.Close(HERE);
  Toidx.Close(HERE);
  Idx.Close(HERE);
  OutLine();
}

}  // namespace drovane
