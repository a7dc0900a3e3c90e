#include "rebuild/header_rebuild.h"

#include <string>
#include <string_view>
#include <vector>

#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/settings.h"
#include "scan/purge_rules.h"
#include "scan/renumber_table.h"

namespace drovane {

std::array<std::uint32_t, MaxMsgAreas + 2> Board_deleted{};
std::uint16_t LowNumber = 0;
std::uint16_t HighNumber = 0;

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
  // Copies that only the replacement puts in place may have their writes
  // collected; the live files are written block by block.
  bool copies;
};

constexpr HeaderPassFiles kTemporaryFiles{names::kMsgHdrTmp, names::kMsgIdxTmp, names::kMsgToIdxTmp, names::kMsgInfoTmp,
                                          names::kMsgIdx,    names::kMsgToIdx,  names::kMsgInfo,     true};
constexpr HeaderPassFiles kLiveFiles{names::kMsgHdr, names::kMsgIdx,   names::kMsgToIdx, names::kMsgInfo,
                                     names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo,  false};

// A file of the pass written anew: a copy is created afresh beside the file
// it will replace; a live file is emptied where it lies, keeping its owner
// and the job's lock.
void OpenNewFile(CheckedFile& file, const HeaderPassFiles& files, const char* name, const char* live,
                 std::size_t record_size) {
  if (files.copies) {
    file.Create(MsgFilePath(name), record_size, HERE, MsgFilePath(live));
  } else {
    file.OpenEmptied(MsgFilePath(name), record_size, HERE);
  }
}

// `position_from_1`: the header's place in the file as the scan left it.
void CountDropped(const HdrRecord& h, std::int64_t position_from_1) {
  if (IsValidBoard(h.Board)) {
    ++Board_deleted[h.Board];
    return;
  }
  ++Board_deleted[kInvalidBoards];
  Updatelog("Invalid board ", h.Board);
  Updatelog("        record ", static_cast<std::int32_t>(position_from_1));
}

// Survivors only: a message numbered 0 leaves both bounds as they were.
void TrackNumbers(std::int16_t msg_num) {
  const auto m = static_cast<std::uint16_t>(msg_num);
  if (m == 0) return;
  if (LowNumber == 0 || LowNumber > m) LowNumber = m;
  if (HighNumber == 0 || HighNumber < m) HighNumber = m;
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
void RewriteSurvivor(HdrRecord& h, std::int32_t k, IdxRecord& idx, MsgToIdxRecord& toidx) {
  h.ReplyTo = static_cast<std::int16_t>(TranslateMsgNum(h.ReplyTo, true));
  h.SeeAlsoNum = static_cast<std::int16_t>(TranslateMsgNum(h.SeeAlsoNum, true));
  const StorNewNumType entry = RetEntry(k);
  h.MsgNum = entry.NewMsgNum;
  h.StartRec = entry.StartRec;
  idx.MsgNum = h.MsgNum;
  idx.Board = h.Board;
  LeInt16& active = Info1.ActiveMsgs[h.Board - 1];
  active = static_cast<std::int16_t>(active + 1);
  TrackNumbers(h.MsgNum);
  // A fresh record: the bytes after the name are zero in every run.
  toidx = MsgToIdxRecord{};
  toidx.Assign(h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View());
  if (Settings.Clean) h.Subj.Assign(CleanSubject(std::string(h.Subj.View())));
}

// The board report of the log: every board with dropped headers, its name
// from MSGCFG.DAT (empty when the file has no record for it) and its counts.
void ReportBoards() {
  const std::string rule = std::string(kBullet) + std::string(55, '-');
  Updatelog(std::string(kBullet) + "Board Name                           Deleted     Now");
  Updatelog(rule);
  CheckedFile Cfg;
  for (int b = 1; b <= MaxMsgAreas; ++b) {
    if (Board_deleted[static_cast<std::size_t>(b)] == 0) continue;
    if (!Cfg.IsOpen()) Cfg.OpenExisting(SysFilePath(names::kMsgCfg), kBoardSize, HERE);
    BoardRecord board{};
    Cfg.Seek(b - 1, HERE);
    const bool found = Cfg.ReadRecords(&board, 1, HERE) == 1;
    const std::string_view name = found ? board.Name.View() : std::string_view();
    Updatelog(BoardReportLine(name, Board_deleted[static_cast<std::size_t>(b)]), Info1.ActiveMsgs[b - 1]);
  }
  if (Cfg.IsOpen()) Cfg.Close(HERE);
  Updatelog(rule);
  if (Board_deleted[kInvalidBoards] > 0) {
    Updatelog(std::string(kBullet) + "Messages deleted in invalid areas = ",
              static_cast<std::int32_t>(Board_deleted[kInvalidBoards]));
  }
}

void RebuildHeaders(const HeaderPassFiles& files) {
  Info1 = InfoRecord{};
  LowNumber = 0;
  HighNumber = 0;
  Board_deleted.fill(0);
  std::int32_t Index3 = 0;
  std::int64_t RecordsDone = 0;
  std::int64_t Where = 0;
  std::int64_t Overwriteplace = 0;
  std::vector<HdrRecord> Hdr1(Maxhdr);
  std::vector<IdxRecord> Idx1(Maxhdr);
  std::vector<MsgToIdxRecord> Toidx1(Maxhdr);

  // The header file is opened first, so that a header file that cannot be
  // had leaves the index files as they were.
  CheckedFile Hdr;
  CheckedFile Info;
  CheckedFile Idx;
  CheckedFile Toidx;
  Hdr.OpenExisting(MsgFilePath(files.hdr), kHdrSize, HERE);
  const std::int64_t TotalRecords = Hdr.Length(HERE);
  OpenNewFile(Info, files, files.info, files.live_info, kInfoSize);
  OpenNewFile(Idx, files, files.idx, files.live_idx, kIdxSize);
  OpenNewFile(Toidx, files, files.toidx, files.live_toidx, kToIdxSize);
  if (files.copies) {
    Hdr.BufferWrites();
    Idx.BufferWrites();
    Toidx.BufferWrites();
  }

  Out(std::string(kBullet) + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");

  // Each block is read whole before any of it is written, and never more
  // is written back than was read: the write position stays at or behind
  // the read position, so no header is overwritten before it is read.
  // The cut after the last block leaves the position at the end of the file.
  while (!Hdr.AtEnd(HERE)) {
    Hdr.Seek(Where, HERE);
    const std::int64_t Recordsread = Hdr.ReadRecords(Hdr1.data(), Maxhdr, HERE);
    const std::int64_t DebugOffset = Where;
    Where += Recordsread;

    std::size_t Index1 = 0;
    for (std::int64_t i = 0; i < Recordsread; ++i) {
      HdrRecord& h = Hdr1[static_cast<std::size_t>(i)];
      if (!h.IsLive()) {
        CountDropped(h, DebugOffset + i + 1);
      } else {
        if (Index1 != static_cast<std::size_t>(i)) Hdr1[Index1] = h;
        ++Index1;
      }
    }
    for (std::size_t s = 0; s < Index1; ++s) RewriteSurvivor(Hdr1[s], ++Index3, Idx1[s], Toidx1[s]);

    const auto kept = static_cast<std::int64_t>(Index1);
    if (kept > 0) Idx.WriteRecords(Idx1.data(), kept, HERE);
    Hdr.Seek(Overwriteplace, HERE);
    if (kept > 0) {
      Hdr.WriteRecords(Hdr1.data(), kept, HERE);
      Toidx.WriteRecords(Toidx1.data(), kept, HERE);
      Overwriteplace += kept;
    }
    if (Recordsread < Maxhdr) Hdr.Truncate(HERE);
    RecordsDone += Recordsread;
    ScreenFigure("  " + std::to_string(RecordsDone * 100 / TotalRecords) + "%");
  }
  OutLine("      ");

  Info1.LowMsg = static_cast<std::int16_t>(Settings.ReNumber ? 1 : LowNumber);
  Info1.HighMsg = static_cast<std::int16_t>(Settings.ReNumber ? Index3 : HighNumber);
  Info1.TotalActive = static_cast<std::int16_t>(Index3);
  Info.WriteRecords(&Info1, 1, HERE);

  // In place, the new headers and index files must be on disk before the
  // user files are moved onto the new numbers.
  if (!files.copies) {
    Hdr.Sync(HERE);
    Idx.Sync(HERE);
    Toidx.Sync(HERE);
    Info.Sync(HERE);
  }
  Info.Close(HERE);
  Hdr.Close(HERE);
  Toidx.Close(HERE);
  Idx.Close(HERE);

  if (Settings.Log) ReportBoards();
  OutLine();
}

}  // namespace

void Rebuild_hdr() { RebuildHeaders(kTemporaryFiles); }

void Rebuild_hdr_writeinplace() { RebuildHeaders(kLiveFiles); }

}  // namespace drovane
