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
#include "run/stop_request.h"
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
  CheckedFile txt_file;
  txt_file.OpenExisting(pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  const std::int64_t records = txt_file.Length(HERE);
  txt_file.Close(HERE);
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
void CheckHighestNumber(PackRun& pack, CheckedFile& hdr_file, std::int64_t hdr_records) {
  if (CallsForRenumbering(LastHeaderNumber(hdr_file, hdr_records, HERE))) pack.decisions.renumber = true;
  hdr_file.Seek(0, HERE);
}

void ShowModeLines(const PackRun& pack, ScanMode mode) {
  const RunContext& run = pack.run;
  if (run.settings.log) Status("LOGGING ON");
  if (pack.decisions.clean) StatusLogged(run.log, "CLEAN MODE ON");
  if (pack.decisions.renumber) StatusLogged(run.log, "RENUMBER ON");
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
  RuleDay rule_day = RuleDayOf(today);
  std::int64_t total_messages = 0;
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
DropReason ApplyDropRules(Scan& scan, HdrRecord& h) {
  if (h.IsDeleted()) return DropReason::kDeleted;
  const bool purge = scan.pack.decisions.purge;
  PurgeTables& rules = scan.pack.purge;
  const bool purge_first = scan.mode == ScanMode::kNormal;
  if (purge_first && purge && h.Board <= kBoardCount) {
    if (const DropReason reason = ApplyPurgeRules(rules, h, scan.rule_day); reason != DropReason::kKept) return reason;
  }
  if (!IsValidBoard(h.Board)) {
    h.MarkDeleted();
    return DropReason::kBadBoard;
  }
  if (h.NumRecs < 1) {
    h.MarkDeleted();
    return DropReason::kNoText;
  }
  if (!purge_first && purge) return ApplyPurgeRules(rules, h, scan.rule_day);
  return DropReason::kKept;
}

// Counts a dropped header as the board report does, and lists it when the
// pack asks for the list.
void NoteDropped(Scan& scan, const HdrRecord& h, DropReason reason) {
  ScanTables& tables = scan.pack.scan;
  ++tables.headers_dropped;
  ++tables.dropped_per_board[IsValidBoard(h.Board) ? h.Board : kBoardCount + 1];
  if (tables.list_dropped) tables.dropped.push_back({scan.position, h.MsgNum.Get(), h.Board, reason});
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
  if (const DropReason reason = ApplyDropRules(scan, h); reason != DropReason::kKept) {
    NoteDropped(scan, h, reason);
    return;
  }
  const auto drop = [&](DropReason reason, std::string_view why) {
    h.MarkDeleted();
    NoteDropped(scan, h, reason);
    pack.run.log.Write(Bulleted(why) + std::to_string(h.MsgNum.Get()));
  };
  const std::int64_t first = h.StartRec;
  if (first >= tables.text_records) {
    drop(DropReason::kTextMissing, "Text missing, message deleted: ");
    return;
  }
  const std::int64_t count = std::min<std::int64_t>(h.NumRecs, tables.text_records - first);
  if (tables.kept_text.AnySetIn(first, count)) {
    drop(DropReason::kCrossLinked, "Cross linked message deleted: ");
    return;
  }
  ++tables.kept_per_board[static_cast<std::size_t>(h.Board - 1)];
  if (count < h.NumRecs) {
    h.NumRecs = static_cast<std::int16_t>(count);
    pack.run.log.Write(Bulleted("Text cut short, message kept: ") + std::to_string(h.MsgNum.Get()));
  }
  tables.kept_text.SetRange(first, count);
  // Until the scan ends, StartRec holds the old text position; the new one
  // is known only when every survivor's bits are set.
  const StorNewNumType new_entry{
      pack.decisions.renumber ? static_cast<std::int16_t>(scan.next_entry) : h.MsgNum.Get(),
      h.MsgNum.Get(),
      h.StartRec.Get(),
  };
  SetEntry(pack.renumber, scan.next_entry, new_entry);
  ++scan.next_entry;
  // Past the limit the run fails after the scan: the plan need not grow.
  if (scan.mode == ScanMode::kInPlace && tables.in_place_survivors.size() <= static_cast<std::size_t>(kMaxSurvivors)) {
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
    StorNewNumType entry = GetEntry(table, k);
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

void ShowProgress(const Scan& scan, std::int64_t hdr_records) {
  const std::int64_t percent = hdr_records > 0 ? scan.total_messages * 100 / hdr_records : 100;
  ScreenFigure("  " + std::to_string(percent) + "%");
}

void ShowTotals(const Scan& scan, std::int64_t survivors) {
  const std::vector<std::pair<const char*, std::int64_t>> lines = {
      {"Total Messages = ", scan.total_messages},
      {"Total Deleted  = ", scan.pack.scan.headers_dropped},
      {"Total to Pack  = ", survivors},
  };
  for (const auto& [text, number] : lines) Status(text + std::to_string(number));
  for (const auto& [text, number] : lines) scan.pack.run.log.Write(Bulleted(text) + std::to_string(number));
  OutLine();
}

// Nothing is dropped: the scan leaves no copy behind.
ScanOutcome NothingToPack(PackRun& pack, bool wrote_copy) {
  pack.scan.kept_text.Done();
  if (wrote_copy) DeleteFileChecked(pack.run.MsgFile(names::kMsgHdrTmp), HERE);
  return ScanOutcome::kNothingToPack;
}

[[noreturn]] void FailTooManySurvivors(PackRun& pack, bool wrote_copy, std::int64_t survivors) {
  pack.scan.kept_text.Done();
  Status("Too many messages: " + std::to_string(survivors) + " would remain, the limit is " +
         std::to_string(kMaxSurvivors));
  if (wrote_copy) DeleteFileChecked(pack.run.MsgFile(names::kMsgHdrTmp), HERE);
  RaiseFailure(err::kRangeCheck, HERE);
}

// Reads the headers block by block and decides each one; the normal pack
// writes every block with its marks to MSGHDR.TMP (`tmp_file`), the others
// write nothing.
void ScanBlocks(Scan& scan, CheckedFile& hdr_file, CheckedFile* tmp_file, std::int64_t hdr_records) {
  Out(Bulleted("Scanning    - MSGHDR.BBS"));
  const StorNewNumType zero{0, 0, 0};
  scan.pack.renumber.entries.Fill(&zero);

  std::vector<HdrRecord> header_block(kHeadersPerBlock);
  while (!hdr_file.AtEnd(HERE)) {
    const std::int64_t records_read = hdr_file.ReadRecords(header_block.data(), kHeadersPerBlock, HERE);
    if (records_read == 0) break;
    for (std::int64_t i = 0; i < records_read; ++i) {
      scan.position = scan.total_messages + i;
      ExamineHeader(scan, header_block[static_cast<std::size_t>(i)]);
    }
    scan.total_messages += records_read;
    // In place nothing is written yet: the decisions are the plan that the
    // pack's progress record keeps before the base is first touched.
    if (tmp_file != nullptr) tmp_file->WriteRecords(header_block.data(), records_read, HERE);
    ShowProgress(scan, hdr_records);
    // The normal pack stops here on a held stop signal, before it has
    // replaced anything.
    if (tmp_file != nullptr) StopIfAsked(kStoppedNothingReplaced);
  }
  if (scan.mode == ScanMode::kNormal) {
    OutLine("      ");
  } else {
    ScreenLine("       ");
  }
}

ScanOutcome ScanHeadersInMode(PackRun& pack, ScanMode mode) {
  const RunContext& run = pack.run;
  Scan scan{pack, mode, platform::Now()};
  pack.scan.headers_dropped = 0;
  pack.scan.kept_text_records = 0;
  pack.scan.in_place_survivors.clear();
  pack.scan.kept_per_board.fill(0);
  pack.scan.dropped_per_board.fill(0);
  pack.scan.dropped.clear();
  pack.renumber.survivors = 0;

  MeasureTextAndCreateBitSet(pack, mode);

  CheckedFile hdr_file;
  hdr_file.OpenExisting(run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  const std::int64_t hdr_records = hdr_file.Length(HERE);
  CheckHighestNumber(pack, hdr_file, hdr_records);
  // Allocated once: a table that doubles as it fills holds both copies at
  // its last step.
  if (mode == ScanMode::kInPlace) {
    pack.scan.in_place_survivors.reserve(static_cast<std::size_t>(std::min(hdr_records, kMaxSurvivors + 1)));
  }

  // The normal pack writes the marked copy; a dry run writes nothing.
  const bool writes_copy = mode == ScanMode::kNormal && !pack.decisions.dry_run;
  CheckedFile tmp_file;
  if (writes_copy) {
    tmp_file.Create(run.MsgFile(names::kMsgHdrTmp), kHdrSize, HERE, run.MsgFile(names::kMsgHdr));
    tmp_file.BufferWrites();
  }

  CheckedFile cfg_file;
  CheckedFile info_file;
  if (pack.decisions.purge) {
    // The in-place pack shares the board configuration with the running
    // board, and from here on opens every file it does not hold without a
    // lock.
    if (mode == ScanMode::kInPlace && pack.decisions.sharing == platform::Sharing::kExclusive) {
      pack.decisions.sharing = platform::Sharing::kShared;
    }
    OpenPurgeFiles(pack, cfg_file, info_file, mode == ScanMode::kInPlace ? names::kMsgCfgInPlace : names::kMsgCfg);
  }

  ShowModeLines(pack, mode);
  if (pack.decisions.purge) LoadPurgeSettings(pack.purge, cfg_file, info_file);
  ScanBlocks(scan, hdr_file, writes_copy ? &tmp_file : nullptr, hdr_records);

  const std::uint32_t dropped = pack.scan.headers_dropped;
  const std::int64_t survivors = scan.total_messages - dropped;
  if (dropped > 0) {
    // Above the limit the run fails below; the count stays within 32 bits.
    pack.renumber.survivors = static_cast<std::int32_t>(std::min<std::int64_t>(survivors, kMaxSurvivors + 1));
    ShowTotals(scan, survivors);
  }

  hdr_file.Close(HERE);
  if (writes_copy) tmp_file.Close(HERE);

  if (dropped == 0) return NothingToPack(pack, writes_copy);
  if (survivors > kMaxSurvivors) FailTooManySurvivors(pack, writes_copy, survivors);
  PlaceSurvivorTexts(pack);
  return ScanOutcome::kSurvivors;
}

}  // namespace

const char* DropReasonName(DropReason reason) {
  switch (reason) {
    case DropReason::kKept:
      return "kept";
    case DropReason::kDeleted:
      return "deleted";
    case DropReason::kBadBoard:
      return "bad-board";
    case DropReason::kNoText:
      return "no-text";
    case DropReason::kTextMissing:
      return "text-missing";
    case DropReason::kCrossLinked:
      return "cross-linked";
    case DropReason::kAge:
      return "age";
    case DropReason::kReceivedAge:
      return "received-age";
    case DropReason::kCount:
      return "count";
  }
  return "kept";
}

std::int16_t LastHeaderNumber(CheckedFile& hdr_file, std::int64_t records, Location where) {
  HdrRecord last{};
  if (records > 0) {
    hdr_file.Seek(records - 1, where);
    hdr_file.ReadRecords(&last, 1, where);
  }
  return last.MsgNum.Get();
}

ScanOutcome ScanHeaders(PackRun& pack) { return ScanHeadersInMode(pack, ScanMode::kNormal); }

ScanOutcome ScanHeadersInPlace(PackRun& pack) { return ScanHeadersInMode(pack, ScanMode::kInPlace); }

}  // namespace drovane
