#include "rebuild/header_rebuild.h"

#include <string>
#include <string_view>
#include <vector>

#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "scan/purge_rules.h"
#include "scan/renumber_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kHeaderRebuild;
constexpr std::size_t kInvalidBoards = MaxMsgAreas + 1;
constexpr std::size_t kReportNameColumns = 42;
constexpr std::size_t kReportDeletedColumns = 52;

// The four files of one pass: the header file compacted where it lies and
// the three files written anew.
struct HeaderPassFiles {
  const char* hdr;
  const char* idx;
  const char* toidx;
  const char* info;
  // The live names the copies replace (the same names in place).
  const char* live_idx;
  const char* live_toidx;
  const char* live_info;
  // The normal pack's copies, which only the replacement puts in place:
  // their writes may be collected. The live files of the write-in-place
  // pack are written block by block and flushed before the pass ends.
  bool copies;
};

constexpr HeaderPassFiles kTemporaryFiles{names::kMsgHdrTmp, names::kMsgIdxTmp, names::kMsgToIdxTmp, names::kMsgInfoTmp,
                                          names::kMsgIdx,    names::kMsgToIdx,  names::kMsgInfo,     true};
constexpr HeaderPassFiles kLiveFiles{names::kMsgHdr, names::kMsgIdx,   names::kMsgToIdx, names::kMsgInfo,
                                     names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo,  false};

// A file of the pass written anew: a copy is created afresh beside the file
// it will replace; a live file is emptied where it lies, keeping its owner
// and the job's lock.
void OpenNewFile(const PackRun& pack, CheckedFile& file, const HeaderPassFiles& files, const char* name,
                 const char* live, std::size_t record_size) {
  if (files.copies) {
    file.Create(pack.run.MsgFile(name), record_size, HERE, pack.run.MsgFile(live));
  } else {
    file.OpenEmptied(pack.run.MsgFile(name), record_size, HERE, pack.sharing);
  }
}

// `position_from_1`: the header's place in the file as the scan left it.
void CountDropped(PackRun& pack, const HdrRecord& h, std::int64_t position_from_1) {
  std::array<std::uint32_t, MaxMsgAreas + 2>& dropped = pack.rebuild.dropped_per_board;
  if (IsValidBoard(h.Board)) {
    ++dropped[h.Board];
    return;
  }
  ++dropped[kInvalidBoards];
  pack.run.log.Write("Invalid board ", h.Board);
  pack.run.log.Write("        record ", static_cast<std::int32_t>(position_from_1));
}

// Survivors only: a message numbered 0 leaves both bounds as they were.
void TrackNumbers(RebuildCounts& counts, std::int16_t msg_num) {
  const auto m = static_cast<std::uint16_t>(msg_num);
  if (m == 0) return;
  if (counts.lowest_number == 0 || counts.lowest_number > m) counts.lowest_number = m;
  if (counts.highest_number == 0 || counts.highest_number < m) counts.highest_number = m;
}

// The subject with the reply marks of -C taken out: the first "Re: ", then
// the first "RE: ", then the first "(r)", each at most once.
std::string CleanSubject(std::string subject) {
  for (const std::string_view mark : {"Re: ", "RE: ", "(r)"}) {
    const auto at = subject.find(mark);
    if (at != std::string::npos) subject.erase(at, mark.size());
  }
  return subject;
}

// One line of the board report without the current count that follows it:
// "■ " and the name padded to 42 columns, the deleted count padded to 52.
std::string BoardReportLine(std::string_view name, std::uint32_t deleted) {
  std::string line = std::string(kBullet) + std::string(name);
  if (line.size() < kReportNameColumns) line.resize(kReportNameColumns, ' ');
  line += std::to_string(deleted);
  if (line.size() < kReportDeletedColumns) line.resize(kReportDeletedColumns, ' ');
  return line;
}

// Gives the k-th survivor its new number and text position, translates its
// links and fills its index and name records.
void RewriteSurvivor(PackRun& pack, HdrRecord& h, std::int32_t k, IdxRecord& idx, MsgToIdxRecord& toidx) {
  RenumberTable& table = pack.renumber;
  h.ReplyTo = static_cast<std::int16_t>(TranslateMsgNum(table, h.ReplyTo, true));
  h.SeeAlsoNum = static_cast<std::int16_t>(TranslateMsgNum(table, h.SeeAlsoNum, true));
  const StorNewNumType entry = RetEntry(table, k);
  h.MsgNum = entry.NewMsgNum;
  h.StartRec = entry.StartRec;
  idx.MsgNum = h.MsgNum;
  idx.Board = h.Board;
  LeInt16& active = pack.rebuild.info.ActiveMsgs[h.Board - 1];
  active = static_cast<std::int16_t>(active + 1);
  TrackNumbers(pack.rebuild, h.MsgNum);
  // A fresh record: the bytes after the name are zero in every run.
  toidx = MsgToIdxRecord{};
  toidx.Assign(h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View());
  if (pack.run.settings.Clean) h.Subj.Assign(CleanSubject(std::string(h.Subj.View())));
}

// The board report of the log: every board with dropped headers, its name
// from MSGCFG.DAT (empty when the file has no record for it) and its counts.
void ReportBoards(PackRun& pack) {
  RunLog& log = pack.run.log;
  const std::array<std::uint32_t, MaxMsgAreas + 2>& dropped = pack.rebuild.dropped_per_board;
  const std::string rule = std::string(kBullet) + std::string(55, '-');
  log.Write(std::string(kBullet) + "Board Name                           Deleted     Now");
  log.Write(rule);
  CheckedFile Cfg;
  for (int b = 1; b <= MaxMsgAreas; ++b) {
    if (dropped[static_cast<std::size_t>(b)] == 0) continue;
    if (!Cfg.IsOpen()) Cfg.OpenExisting(pack.run.SysFile(names::kMsgCfg), kBoardSize, HERE, pack.sharing);
    BoardRecord board{};
    Cfg.Seek(b - 1, HERE);
    const bool found = Cfg.ReadRecords(&board, 1, HERE) == 1;
    const std::string_view name = found ? board.Name.View() : std::string_view();
    log.Write(BoardReportLine(name, dropped[static_cast<std::size_t>(b)]), pack.rebuild.info.ActiveMsgs[b - 1]);
  }
  if (Cfg.IsOpen()) Cfg.Close(HERE);
  log.Write(rule);
  if (dropped[kInvalidBoards] > 0) {
    log.Write(std::string(kBullet) + "Messages deleted in invalid areas = ",
              static_cast<std::int32_t>(dropped[kInvalidBoards]));
  }
}

// The files of one pass, open, and the blocks the pass works in.
struct HeaderPass {
  CheckedFile Hdr;
  CheckedFile Info;
  CheckedFile Idx;
  CheckedFile Toidx;
  std::vector<HdrRecord> Hdr1 = std::vector<HdrRecord>(Maxhdr);
  std::vector<IdxRecord> Idx1 = std::vector<IdxRecord>(Maxhdr);
  std::vector<MsgToIdxRecord> Toidx1 = std::vector<MsgToIdxRecord>(Maxhdr);
  std::int64_t Where = 0;           // the next header to read
  std::int64_t Overwriteplace = 0;  // where the next survivor's header goes
  std::int32_t survivors = 0;       // survivors rewritten so far
};

// Reads the next block, counts its dropped headers, moves its survivors to
// the front and rewrites them, and writes them back behind the read
// position; returns the number of headers read. Each block is read whole
// before any of it is written, and never more is written back than was
// read: the write position stays at or behind the read position, so no
// header is overwritten before it is read.
std::int64_t RebuildBlock(PackRun& pack, HeaderPass& pass) {
  pass.Hdr.Seek(pass.Where, HERE);
  const std::int64_t Recordsread = pass.Hdr.ReadRecords(pass.Hdr1.data(), Maxhdr, HERE);
  const std::int64_t block_start = pass.Where;
  pass.Where += Recordsread;

  std::size_t kept = 0;
  for (std::int64_t i = 0; i < Recordsread; ++i) {
    HdrRecord& h = pass.Hdr1[static_cast<std::size_t>(i)];
    if (!h.IsLive()) {
      CountDropped(pack, h, block_start + i + 1);
    } else {
      if (kept != static_cast<std::size_t>(i)) pass.Hdr1[kept] = h;
      ++kept;
    }
  }
  for (std::size_t s = 0; s < kept; ++s) {
    RewriteSurvivor(pack, pass.Hdr1[s], ++pass.survivors, pass.Idx1[s], pass.Toidx1[s]);
  }

  const auto records = static_cast<std::int64_t>(kept);
  if (records > 0) pass.Idx.WriteRecords(pass.Idx1.data(), records, HERE);
  pass.Hdr.Seek(pass.Overwriteplace, HERE);
  if (records > 0) {
    pass.Hdr.WriteRecords(pass.Hdr1.data(), records, HERE);
    pass.Toidx.WriteRecords(pass.Toidx1.data(), records, HERE);
    pass.Overwriteplace += records;
  }
  // The cut after the last block leaves the position at the end of the
  // file, which ends the pass.
  if (Recordsread < Maxhdr) pass.Hdr.Truncate(HERE);
  return Recordsread;
}

void RebuildHeaders(PackRun& pack, const HeaderPassFiles& files) {
  RebuildCounts& counts = pack.rebuild;
  counts.info = InfoRecord{};
  counts.lowest_number = 0;
  counts.highest_number = 0;
  counts.dropped_per_board.fill(0);
  std::int64_t RecordsDone = 0;

  // The header file is opened first, so that a header file that cannot be
  // had leaves the index files as they were.
  HeaderPass pass;
  pass.Hdr.OpenExisting(pack.run.MsgFile(files.hdr), kHdrSize, HERE, pack.sharing);
  const std::int64_t TotalRecords = pass.Hdr.Length(HERE);
  OpenNewFile(pack, pass.Info, files, files.info, files.live_info, kInfoSize);
  OpenNewFile(pack, pass.Idx, files, files.idx, files.live_idx, kIdxSize);
  OpenNewFile(pack, pass.Toidx, files, files.toidx, files.live_toidx, kToIdxSize);
  if (files.copies) {
    pass.Hdr.BufferWrites();
    pass.Idx.BufferWrites();
    pass.Toidx.BufferWrites();
  }

  Out(std::string(kBullet) + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");
  while (!pass.Hdr.AtEnd(HERE)) {
    RecordsDone += RebuildBlock(pack, pass);
    ScreenFigure("  " + std::to_string(RecordsDone * 100 / TotalRecords) + "%");
  }
  OutLine("      ");

  const bool renumber = pack.run.settings.ReNumber;
  counts.info.LowMsg = static_cast<std::int16_t>(renumber ? 1 : counts.lowest_number);
  counts.info.HighMsg = static_cast<std::int16_t>(renumber ? pass.survivors : counts.highest_number);
  counts.info.TotalActive = static_cast<std::int16_t>(pass.survivors);
  pass.Info.WriteRecords(&counts.info, 1, HERE);

  // In place, the new headers and index files must be on disk before the
  // user files are moved onto the new numbers.
  if (!files.copies) {
    pass.Hdr.Sync(HERE);
    pass.Idx.Sync(HERE);
    pass.Toidx.Sync(HERE);
    pass.Info.Sync(HERE);
  }
  pass.Info.Close(HERE);
  pass.Hdr.Close(HERE);
  pass.Toidx.Close(HERE);
  pass.Idx.Close(HERE);

  if (pack.run.settings.Log) ReportBoards(pack);
  OutLine();
}

}  // namespace

void Rebuild_hdr(PackRun& pack) { RebuildHeaders(pack, kTemporaryFiles); }

void Rebuild_hdr_writeinplace(PackRun& pack) { RebuildHeaders(pack, kLiveFiles); }

}  // namespace drovane
