#include "scan/header_scan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/settings.h"
#include "scan/purge_rules.h"
#include "scan/renumber_table.h"

namespace drovane {

LargeBitSet Kbit;
std::uint32_t Totalblocks = 0;
std::int32_t Size = 0;
std::uint32_t Counter5 = 0;

namespace {

constexpr std::uint16_t kModule = module::kHeaderScan;

enum class ScanMode { kNormal, kInPlace };

std::string Bulleted(std::string_view text) { return std::string(kBullet) + std::string(text); }

// A status line that is also logged.
void StatusLogged(std::string_view text) {
  Status(text);
  Updatelog(Bulleted(text));
}

// Steps 2 and 3: measures MSGTXT.BBS and creates Kbit with a bit per record.
void MeasureTextAndCreateBitSet(ScanMode mode) {
  CheckedFile Txt;
  Txt.OpenExisting(MsgFilePath(names::kMsgTxt), kTxtSize, HERE);
  const std::int64_t records = Txt.Length(HERE);
  Txt.Close(HERE);
  Size = static_cast<std::int32_t>(std::min<std::int64_t>(records, std::numeric_limits<std::int32_t>::max()));

  if (!Kbit.Init(records)) {
    const int status = Kbit.InitStatus();
    OutLine(std::string(mode == ScanMode::kInPlace ? "Failed to initialize inplace bitset : "
                                                   : "Failed to initialize bitset : ") +
            std::to_string(status));
    RaiseFailure(status == LargeBitSet::kNoMemory ? err::kOutOfMemory : err::kRangeCheck, HERE);
  }
}

// The header the board wrote last decides the automatic renumbering
// (CallsForRenumbering); the scan reads it before the first block.
void CheckHighestNumber(CheckedFile& Hdr, std::int64_t HdrFileSize) {
  if (CallsForRenumbering(LastHeaderNumber(Hdr, HdrFileSize, HERE))) Settings.ReNumber = true;
  Hdr.Seek(0, HERE);
}

void ShowModeLines(ScanMode mode) {
  if (Settings.Log) Status("LOGGING ON");
  if (Settings.Clean) StatusLogged("CLEAN MODE ON");
  if (Settings.ReNumber) StatusLogged("RENUMBER ON");
  if (mode == ScanMode::kInPlace) {
    Out(Bulleted("WRITE IN PLACE MODE ON "));
    ScreenColoured(142, "(WARNING: DO NOT DISTURB)\r\n");
    Updatelog(Bulleted("WRITE IN PLACE MODE ON"));
    OutLine();
  }
}

// The running state of one scan.
struct Scan {
  ScanMode mode;
  platform::DateTime today;
  std::int64_t Totalmessages = 0;
  std::int32_t Index2 = 1;
};

// Steps 12 to 14 in the order of the mode: the normal scan lets the purge
// rules see a header before its board and length tests (except boards above
// 200), the in-place scan only after them.
void ApplyDropRules(const Scan& scan, HdrRecord& h) {
  const bool purge_first = scan.mode == ScanMode::kNormal;
  if (purge_first && Settings.Purge && !h.IsDeleted() && h.Board <= MaxMsgAreas) Delete_messages(h, scan.today);
  if (!h.IsLive()) h.MarkDeleted();
  if (!purge_first && Settings.Purge && !h.IsDeleted()) Delete_messages(h, scan.today);
}

void Drop(HdrRecord& h, std::string_view why) {
  ++Counter5;
  h.MarkDeleted();
  Updatelog(Bulleted(why) + std::to_string(h.MsgNum.Get()));
}

// Steps 12 to 17 for one header. Text record numbers are 32-bit sums: a
// text reaching past record 65535 neither wraps nor collides with the
// start of the file.
//
// No survivor points outside MSGTXT.BBS. A text file cut short (a crash of
// the board can leave one) keeps the records that exist: a text that starts
// at or past its end has nothing left and its message goes; one that runs
// past it keeps its records up to the end, and its header says so. Only the
// records that exist are tested for a cross-link, so texts past the end
// cannot turn into survivors that share records after the pack.
void ExamineHeader(Scan& scan, HdrRecord& h) {
  ApplyDropRules(scan, h);
  if (h.IsDeleted()) {
    ++Counter5;
    return;
  }
  const std::int64_t first = h.StartRec;
  if (first >= Size) {
    Drop(h, "Text missing, message deleted: ");
    return;
  }
  const std::int64_t count = std::min<std::int64_t>(h.NumRecs, Size - first);
  if (Kbit.AnySetIn(first, count)) {
    Drop(h, "Cross linked message deleted: ");
    return;
  }
  if (count < h.NumRecs) {
    h.NumRecs = static_cast<std::int16_t>(count);
    Updatelog(Bulleted("Text cut short, message kept: ") + std::to_string(h.MsgNum.Get()));
  }
  Kbit.SetRange(first, count);
  // Until the scan ends, StartRec holds the old text position; the new one
  // is known only when every survivor's bits are set.
  const StorNewNumType NewValue{
      Settings.ReNumber ? static_cast<std::int16_t>(scan.Index2) : h.MsgNum.Get(),
      h.MsgNum.Get(),
      h.StartRec.Get(),
  };
  SetEntry(scan.Index2, NewValue);
  ++scan.Index2;
  Totalblocks += static_cast<std::uint32_t>(count);
}

// The new text position of every survivor: the kept records of MSGTXT.BBS
// before its first record, in the file order the text rebuild keeps.
void PlaceSurvivorTexts() {
  for (std::int32_t k = 1; k <= LeftAfterPurge; ++k) {
    StorNewNumType entry = RetEntry(k);
    const std::int64_t before = Kbit.CountBelow(std::min<std::int64_t>(entry.StartRec, Size));
    entry.StartRec = static_cast<std::uint16_t>(before);
    SetEntry(k, entry);
  }
  ResetTranslation();
}

void ShowProgress(const Scan& scan, std::int64_t HdrFileSize) {
  const std::int64_t percent = HdrFileSize > 0 ? scan.Totalmessages * 100 / HdrFileSize : 100;
  ScreenFigure("  " + std::to_string(percent) + "%");
}

void ShowTotals(const Scan& scan, std::int64_t survivors) {
  const std::vector<std::pair<const char*, std::int64_t>> lines = {
      {"Total Messages = ", scan.Totalmessages},
      {"Total Deleted  = ", Counter5},
      {"Total to Pack  = ", survivors},
  };
  for (const auto& [text, number] : lines) Status(text + std::to_string(number));
  for (const auto& [text, number] : lines) Updatelog(Bulleted(text) + std::to_string(number));
  OutLine();
}

[[noreturn]] void EndNothingToPack(ScanMode mode) {
  Kbit.Done();
  if (mode == ScanMode::kNormal) DeleteFileChecked(MsgFilePath(names::kMsgHdrTmp), HERE);
  OutLine();
  StatusLogged("No Messages to Pack");
  Clockoff();
  CloseLog();
  EndRun(0);
}

[[noreturn]] void FailTooManySurvivors(ScanMode mode, std::int64_t survivors) {
  Kbit.Done();
  Status("Too many messages: " + std::to_string(survivors) + " would remain, the limit is " +
         std::to_string(kMaxSurvivors));
  if (mode == ScanMode::kNormal) DeleteFileChecked(MsgFilePath(names::kMsgHdrTmp), HERE);
  RaiseFailure(err::kRangeCheck, HERE);
}

void ScanHeaders(ScanMode mode) {
  Scan scan{mode, platform::Now()};
  Counter5 = 0;
  Totalblocks = 0;
  LeftAfterPurge = 0;

  MeasureTextAndCreateBitSet(mode);

  CheckedFile Hdr;
  Hdr.OpenExisting(MsgFilePath(names::kMsgHdr), kHdrSize, HERE);
  const std::int64_t HdrFileSize = Hdr.Length(HERE);
  CheckHighestNumber(Hdr, HdrFileSize);

  CheckedFile Tmp;
  if (mode == ScanMode::kNormal) {
    Tmp.Create(MsgFilePath(names::kMsgHdrTmp), kHdrSize, HERE, MsgFilePath(names::kMsgHdr));
    Tmp.BufferWrites();
  }

  CheckedFile Cfg;
  CheckedFile Info;
  if (Settings.Purge) {
    // The in-place pack shares the board configuration with the running
    // board, and from here on opens every file without a lock.
    if (mode == ScanMode::kInPlace) platform::SetExclusiveSharing(false);
    OpenPurgeFiles(Cfg, Info, mode == ScanMode::kInPlace ? names::kMsgCfgInPlace : names::kMsgCfg);
  }

  ShowModeLines(mode);
  if (Settings.Purge) LoadPurgeSettings(Cfg, Info);

  Out(Bulleted("Scanning    - MSGHDR.BBS"));
  const StorNewNumType zero{0, 0, 0};
  StorNewNum.ClearA(&zero);

  std::vector<HdrRecord> Hdr1(Maxhdr);
  std::int64_t Overhere = 0;
  while (!Hdr.AtEnd(HERE)) {
    const std::int64_t RecordsRead = Hdr.ReadRecords(Hdr1.data(), Maxhdr, HERE);
    if (RecordsRead == 0) break;
    scan.Totalmessages += RecordsRead;
    for (std::int64_t i = 0; i < RecordsRead; ++i) ExamineHeader(scan, Hdr1[static_cast<std::size_t>(i)]);
    if (mode == ScanMode::kNormal) {
      Tmp.WriteRecords(Hdr1.data(), RecordsRead, HERE);
      ShowProgress(scan, HdrFileSize);
    } else {
      Hdr.Seek(Overhere, HERE);
      ShowProgress(scan, HdrFileSize);
      Hdr.WriteRecords(Hdr1.data(), RecordsRead, HERE);
      Overhere = Hdr.Position();
    }
  }
  if (mode == ScanMode::kNormal) {
    OutLine("      ");
  } else {
    ScreenLine("       ");
  }

  const std::int64_t survivors = scan.Totalmessages - Counter5;
  if (Counter5 > 0) {
    // Above the limit the run fails below; the count stays within 32 bits.
    LeftAfterPurge = static_cast<std::int32_t>(std::min<std::int64_t>(survivors, kMaxSurvivors + 1));
    ShowTotals(scan, survivors);
  }

  Hdr1 = {};
  // The marks must be on disk before the text is compacted: a power cut
  // must not leave compacted text under headers that were never marked.
  if (mode == ScanMode::kInPlace) Hdr.Sync(HERE);
  Hdr.Close(HERE);
  if (mode == ScanMode::kNormal) Tmp.Close(HERE);

  if (Counter5 == 0) EndNothingToPack(mode);
  if (survivors > kMaxSurvivors) FailTooManySurvivors(mode, survivors);
  PlaceSurvivorTexts();
}

}  // namespace

std::int16_t LastHeaderNumber(CheckedFile& Hdr, std::int64_t records, Location where) {
  HdrRecord last{};
  if (records > 0) {
    Hdr.Seek(records - 1, where);
    Hdr.ReadRecords(&last, 1, where);
  }
  return last.MsgNum.Get();
}

void Scan_hdr() { ScanHeaders(ScanMode::kNormal); }

void Scan_hdr_writeinplace() { ScanHeaders(ScanMode::kInPlace); }

}  // namespace drovane
