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
#include "scan/purge_rules.h"
#include "scan/renumber_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kHeaderScan;

enum class ScanMode { kNormal, kInPlace };

std::string Bulleted(std::string_view text) { return std::string(kBullet) + std::string(text); }

// A status line that is also logged.
void StatusLogged(RunLog& log, std::string_view text) {
  Status(text);
  log.Write(Bulleted(text));
}

// The text rebuild goes by the length the scan measures here, and every
// text the scan keeps must lie inside it: MSGTXT.BBS is measured before
// the first header is read, and the bit set gets a bit per record.
void MeasureTextAndCreateBitSet(PackRun& pack, ScanMode mode) {
  CheckedFile Txt;
  Txt.OpenExisting(pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.sharing);
  const std::int64_t records = Txt.Length(HERE);
  Txt.Close(HERE);
  pack.scan.text_records =
      static_cast<std::int32_t>(std::min<std::int64_t>(records, std::numeric_limits<std::int32_t>::max()));

  LargeBitSet& kept_text = pack.scan.kept_text;
  if (!kept_text.Init(records)) {
    const int status = kept_text.InitStatus();
    OutLine(std::string(mode == ScanMode::kInPlace ? "Failed to initialize inplace bitset : "
                                                   : "Failed to initialize bitset : ") +
            std::to_string(status));
    RaiseFailure(status == LargeBitSet::kNoMemory ? err::kOutOfMemory : err::kRangeCheck, HERE);
  }
}

// The header the board wrote last decides the automatic renumbering
// (CallsForRenumbering), before the first survivor is given its number.
void CheckHighestNumber(PackRun& pack, CheckedFile& Hdr, std::int64_t HdrFileSize) {
  if (CallsForRenumbering(LastHeaderNumber(Hdr, HdrFileSize, HERE))) pack.run.settings.ReNumber = true;
  Hdr.Seek(0, HERE);
}

void ShowModeLines(RunContext& run, ScanMode mode) {
  const RunSettings& settings = run.settings;
  if (settings.Log) Status("LOGGING ON");
  if (settings.Clean) StatusLogged(run.log, "CLEAN MODE ON");
  if (settings.ReNumber) StatusLogged(run.log, "RENUMBER ON");
  if (mode == ScanMode::kInPlace) {
    Out(Bulleted("WRITE IN PLACE MODE ON "));
    ScreenColoured(142, "(WARNING: DO NOT DISTURB)\r\n");
    run.log.Write(Bulleted("WRITE IN PLACE MODE ON"));
    OutLine();
  }
}

// The running state of one scan.
struct Scan {
  PackRun& pack;
  ScanMode mode;
  platform::DateTime today;
  std::int64_t Totalmessages = 0;
  // The renumbering table's entry for the next survivor.
  std::int32_t next_entry = 1;
  // The record of MSGHDR.BBS being examined.
  std::int64_t position = 0;
};

// The two modes apply the rules in their own order, and both orders are
// kept because they drop different messages when a count rule meets a
// header the board or length test drops: the normal scan lets the purge
// rules see a header before those tests (except boards above 200), the
// in-place scan only after them.
void ApplyDropRules(Scan& scan, HdrRecord& h) {
  const bool purge = scan.pack.run.settings.Purge;
  PurgeTables& rules = scan.pack.purge;
  const bool purge_first = scan.mode == ScanMode::kNormal;
  if (purge_first && purge && !h.IsDeleted() && h.Board <= MaxMsgAreas) Delete_messages(rules, h, scan.today);
  if (!h.IsLive()) h.MarkDeleted();
  if (!purge_first && purge && !h.IsDeleted()) Delete_messages(rules, h, scan.today);
}

void Drop(PackRun& pack, HdrRecord& h, std::string_view why) {
  ++pack.scan.headers_dropped;
  h.MarkDeleted();
  pack.run.log.Write(Bulleted(why) + std::to_string(h.MsgNum.Get()));
}

// Decides one header: dropped by the rules, by its text, or kept with an
// entry in the renumbering table. Text record numbers are 32-bit sums: a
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
  PackRun& pack = scan.pack;
  ScanTables& tables = pack.scan;
  ApplyDropRules(scan, h);
  if (h.IsDeleted()) {
    ++tables.headers_dropped;
    return;
  }
  const std::int64_t first = h.StartRec;
  if (first >= tables.text_records) {
    Drop(pack, h, "Text missing, message deleted: ");
    return;
  }
  const std::int64_t count = std::min<std::int64_t>(h.NumRecs, tables.text_records - first);
  if (tables.kept_text.AnySetIn(first, count)) {
    Drop(pack, h, "Cross linked message deleted: ");
    return;
  }
  if (count < h.NumRecs) {
    h.NumRecs = static_cast<std::int16_t>(count);
    pack.run.log.Write(Bulleted("Text cut short, message kept: ") + std::to_string(h.MsgNum.Get()));
  }
  tables.kept_text.SetRange(first, count);
  // Until the scan ends, StartRec holds the old text position; the new one
  // is known only when every survivor's bits are set.
  const StorNewNumType NewValue{
      pack.run.settings.ReNumber ? static_cast<std::int16_t>(scan.next_entry) : h.MsgNum.Get(),
      h.MsgNum.Get(),
      h.StartRec.Get(),
  };
  SetEntry(pack.renumber, scan.next_entry, NewValue);
  ++scan.next_entry;
  if (scan.mode == ScanMode::kInPlace) {
    InPlaceSurvivor survivor{};
    survivor.header = static_cast<std::int32_t>(scan.position);
    survivor.old_start = static_cast<std::int32_t>(first);
    survivor.count = static_cast<std::int16_t>(count);
    survivor.old_num = h.MsgNum.Get();
    tables.in_place_survivors.push_back(survivor);
  }
  tables.kept_text_records += static_cast<std::uint32_t>(count);
}

// The new text position of every survivor: the kept records of MSGTXT.BBS
// before its first record, in the file order the text rebuild keeps.
void PlaceSurvivorTexts(PackRun& pack) {
  RenumberTable& table = pack.renumber;
  for (std::int32_t k = 1; k <= table.survivors; ++k) {
    StorNewNumType entry = RetEntry(table, k);
    const std::int64_t before =
        pack.scan.kept_text.CountBelow(std::min<std::int64_t>(entry.StartRec, pack.scan.text_records));
    entry.StartRec = static_cast<std::uint16_t>(before);
    SetEntry(table, k, entry);
    if (static_cast<std::size_t>(k) <= pack.scan.in_place_survivors.size()) {
      InPlaceSurvivor& survivor = pack.scan.in_place_survivors[static_cast<std::size_t>(k - 1)];
      survivor.new_num = entry.NewMsgNum;
      survivor.new_start = entry.StartRec;
    }
  }
  ResetTranslation(table);
}

void ShowProgress(const Scan& scan, std::int64_t HdrFileSize) {
  const std::int64_t percent = HdrFileSize > 0 ? scan.Totalmessages * 100 / HdrFileSize : 100;
  ScreenFigure("  " + std::to_string(percent) + "%");
}

void ShowTotals(const Scan& scan, std::int64_t survivors) {
  const std::vector<std::pair<const char*, std::int64_t>> lines = {
      {"Total Messages = ", scan.Totalmessages},
      {"Total Deleted  = ", scan.pack.scan.headers_dropped},
      {"Total to Pack  = ", survivors},
  };
  for (const auto& [text, number] : lines) Status(text + std::to_string(number));
  for (const auto& [text, number] : lines) scan.pack.run.log.Write(Bulleted(text) + std::to_string(number));
  OutLine();
}

[[noreturn]] void EndNothingToPack(PackRun& pack, ScanMode mode) {
  pack.scan.kept_text.Done();
  if (mode == ScanMode::kNormal) DeleteFileChecked(pack.run.MsgFile(names::kMsgHdrTmp), HERE);
  OutLine();
  StatusLogged(pack.run.log, "No Messages to Pack");
  pack.run.log.ReportRunTime();
  pack.run.log.Close();
  EndRun(0);
}

[[noreturn]] void FailTooManySurvivors(PackRun& pack, ScanMode mode, std::int64_t survivors) {
  pack.scan.kept_text.Done();
  Status("Too many messages: " + std::to_string(survivors) + " would remain, the limit is " +
         std::to_string(kMaxSurvivors));
  if (mode == ScanMode::kNormal) DeleteFileChecked(pack.run.MsgFile(names::kMsgHdrTmp), HERE);
  RaiseFailure(err::kRangeCheck, HERE);
}

// Reads the headers block by block, decides each one, and writes every
// block with its marks: to MSGHDR.TMP, or in place back where it was read.
void ScanBlocks(Scan& scan, CheckedFile& Hdr, CheckedFile& Tmp, std::int64_t HdrFileSize) {
  Out(Bulleted("Scanning    - MSGHDR.BBS"));
  const StorNewNumType zero{0, 0, 0};
  scan.pack.renumber.entries.ClearA(&zero);

  std::vector<HdrRecord> Hdr1(Maxhdr);
  while (!Hdr.AtEnd(HERE)) {
    const std::int64_t RecordsRead = Hdr.ReadRecords(Hdr1.data(), Maxhdr, HERE);
    if (RecordsRead == 0) break;
    for (std::int64_t i = 0; i < RecordsRead; ++i) {
      scan.position = scan.Totalmessages + i;
      ExamineHeader(scan, Hdr1[static_cast<std::size_t>(i)]);
    }
    scan.Totalmessages += RecordsRead;
    // In place nothing is written yet: the decisions are the plan that the
    // pack's progress record keeps before the base is first touched.
    if (scan.mode == ScanMode::kNormal) Tmp.WriteRecords(Hdr1.data(), RecordsRead, HERE);
    ShowProgress(scan, HdrFileSize);
  }
  if (scan.mode == ScanMode::kNormal) {
    OutLine("      ");
  } else {
    ScreenLine("       ");
  }
}

void ScanHeaders(PackRun& pack, ScanMode mode) {
  RunContext& run = pack.run;
  Scan scan{pack, mode, platform::Now()};
  pack.scan.headers_dropped = 0;
  pack.scan.kept_text_records = 0;
  pack.scan.in_place_survivors.clear();
  pack.renumber.survivors = 0;

  MeasureTextAndCreateBitSet(pack, mode);

  CheckedFile Hdr;
  Hdr.OpenExisting(run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.sharing);
  const std::int64_t HdrFileSize = Hdr.Length(HERE);
  CheckHighestNumber(pack, Hdr, HdrFileSize);

  CheckedFile Tmp;
  if (mode == ScanMode::kNormal) {
    Tmp.Create(run.MsgFile(names::kMsgHdrTmp), kHdrSize, HERE, run.MsgFile(names::kMsgHdr));
    Tmp.BufferWrites();
  }

  CheckedFile Cfg;
  CheckedFile Info;
  if (run.settings.Purge) {
    // The in-place pack shares the board configuration with the running
    // board, and from here on opens every file it does not hold without a
    // lock.
    if (mode == ScanMode::kInPlace) pack.sharing = platform::Sharing::kShared;
    OpenPurgeFiles(pack, Cfg, Info, mode == ScanMode::kInPlace ? names::kMsgCfgInPlace : names::kMsgCfg);
  }

  ShowModeLines(run, mode);
  if (run.settings.Purge) LoadPurgeSettings(pack.purge, Cfg, Info);
  ScanBlocks(scan, Hdr, Tmp, HdrFileSize);

  const std::uint32_t dropped = pack.scan.headers_dropped;
  const std::int64_t survivors = scan.Totalmessages - dropped;
  if (dropped > 0) {
    // Above the limit the run fails below; the count stays within 32 bits.
    pack.renumber.survivors = static_cast<std::int32_t>(std::min<std::int64_t>(survivors, kMaxSurvivors + 1));
    ShowTotals(scan, survivors);
  }

  Hdr.Close(HERE);
  if (mode == ScanMode::kNormal) Tmp.Close(HERE);

  if (dropped == 0) EndNothingToPack(pack, mode);
  if (survivors > kMaxSurvivors) FailTooManySurvivors(pack, mode, survivors);
  PlaceSurvivorTexts(pack);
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

void Scan_hdr(PackRun& pack) { ScanHeaders(pack, ScanMode::kNormal); }

void Scan_hdr_writeinplace(PackRun& pack) { ScanHeaders(pack, ScanMode::kInPlace); }

}  // namespace drovane
