#include "scan/header_scan.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/content_digest.h"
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
#include "scan/scan_result.h"
#include "scan/survivor_table.h"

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
void MeasureTextAndCreateBitSet(const PackRun& pack, ScanMode mode, ScanResult& result) {
  CheckedFile txt_file;
  txt_file.OpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  const std::int64_t records = txt_file.Length(HERE);
  txt_file.Close(HERE);
  result.text_records =
      static_cast<std::int32_t>(std::min<std::int64_t>(records, std::numeric_limits<std::int32_t>::max()));

  LargeBitSet& kept_text = result.kept_text;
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
bool DecideRenumbering(const PackRun& pack, CheckedFile& hdr_file, std::int64_t hdr_records) {
  const bool renumber = pack.decisions.renumber || CallsForRenumbering(LastHeaderNumber(hdr_file, hdr_records, HERE));
  hdr_file.Seek(0, HERE);
  return renumber;
}

void ShowModeLines(const PackRun& pack, ScanMode mode, bool renumber) {
  const RunContext& run = pack.run;
  if (run.settings.log) Status("LOGGING ON");
  if (pack.decisions.clean) StatusLogged(run.log, "CLEAN MODE ON");
  if (renumber) StatusLogged(run.log, "RENUMBER ON");
  if (mode == ScanMode::kInPlace) {
    Out(Bulleted("WRITE IN PLACE MODE ON "));
    ScreenColoured(142, "(WARNING: DO NOT DISTURB)\r\n");
    run.log.Write(Bulleted("WRITE IN PLACE MODE ON"));
    OutLine();
  }
}

// The running state of one scan.
struct Scan {
  const PackRun& pack;
  ScanMode mode;
  ScanResult& result;
  bool list_dropped;
  RuleDay rule_day = RuleDayOf(result.date);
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
  PurgeTables& rules = scan.result.purge;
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
  ScanResult& result = scan.result;
  ++result.headers_dropped;
  ++result.dropped_per_board[IsValidBoard(h.Board) ? h.Board : kBoardCount + 1];
  if (scan.list_dropped) result.dropped.push_back({scan.position, h.MsgNum.Get(), h.Board, reason});
}

// Decides one header: dropped by the rules, by its text, or kept with an
// entry in the survivor table. Text record numbers are 32-bit sums: a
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
  const PackRun& pack = scan.pack;
  ScanResult& tables = scan.result;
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
  // The table stops at the most survivors a pack can number: past them the
  // scan only counts, and the pack fails when it has counted them all.
  SurvivorTable& survivors = tables.survivors;
  if (survivors.Size() < static_cast<std::size_t>(kMaxSurvivors)) {
    Survivor survivor;
    survivor.header = static_cast<std::int32_t>(scan.position);
    survivor.old_start = static_cast<std::int32_t>(first);
    survivor.count = static_cast<std::int16_t>(count);
    survivor.old_num = h.MsgNum.Get();
    survivors.Add(survivor);
  }
  tables.kept_text_records += static_cast<std::uint32_t>(count);
}

void ShowProgress(const Scan& scan, std::int64_t hdr_records) {
  const std::int64_t percent = hdr_records > 0 ? scan.result.headers_read * 100 / hdr_records : 100;
  ScreenFigure("  " + std::to_string(percent) + "%");
}

void ShowTotals(const Scan& scan, std::int64_t survivors) {
  const std::vector<std::pair<const char*, std::int64_t>> lines = {
      {"Total Messages = ", scan.result.headers_read},
      {"Total Deleted  = ", scan.result.headers_dropped},
      {"Total to Pack  = ", survivors},
  };
  for (const auto& [text, number] : lines) Status(text + std::to_string(number));
  for (const auto& [text, number] : lines) scan.pack.run.log.Write(Bulleted(text) + std::to_string(number));
  OutLine();
}

// The totals and the board report's counts, for the run's JSON document;
// with nothing dropped they are what the pack leaves.
void RecordFigures(const RunContext& run, const ScanResult& result) {
  ScanFigures figures;
  figures.headers = result.headers_read;
  figures.dropped = result.headers_dropped;
  figures.kept = result.SurvivorCount();
  figures.kept_per_board = result.kept_per_board;
  figures.dropped_per_board = result.dropped_per_board;
  run.report.scan = figures;
}

// Nothing to pack, or too much: the result keeps only its counts.
void GiveUp(ScanResult& result, ScanOutcome outcome) {
  result.outcome = outcome;
  result.kept_text.Done();
  result.survivors = SurvivorTable();
}

// Reads the headers block by block and decides each one. Nothing is
// written: the survivor table is what the header rebuild keeps, so a pack
// that stops here leaves the base as it found it. `stoppable`: the normal
// pack ends at a held stop signal between blocks.
void ScanBlocks(Scan& scan, CheckedFile& hdr_file, bool stoppable, std::int64_t hdr_records) {
  Out(Bulleted("Scanning    - MSGHDR.BBS"));

  std::vector<HdrRecord> header_block(kHeadersPerRead);
  hdr_file.ReadDirectly();
  while (!hdr_file.AtEnd(HERE)) {
    const std::int64_t records_read = hdr_file.ReadRecords(header_block.data(), kHeadersPerRead, HERE);
    if (records_read == 0) break;
    // The figures and the stops still come block by block.
    for (std::int64_t block = 0; block < records_read; block += kHeadersPerBlock) {
      const std::int64_t n = std::min<std::int64_t>(kHeadersPerBlock, records_read - block);
      for (std::int64_t i = 0; i < n; ++i) {
        scan.position = scan.result.headers_read + i;
        HdrRecord& h = header_block[static_cast<std::size_t>(block + i)];
        // Taken before the rules mark it: what the file holds.
        if (scan.mode == ScanMode::kInPlace) scan.result.header_digest += RecordDigest(&h, kHdrSize, scan.position);
        ExamineHeader(scan, h);
      }
      scan.result.headers_read += n;
      ShowProgress(scan, hdr_records);
      if (stoppable) StopIfAsked(scan.pack.run.Os(), kStoppedNothingReplaced);
    }
  }
  if (scan.mode == ScanMode::kNormal) {
    OutLine("      ");
  } else {
    ScreenLine("       ");
  }
}

ScanResult ScanHeadersInMode(const PackRun& pack, ScanMode mode, bool list_dropped) {
  const RunContext& run = pack.run;
  ScanResult result;
  result.date = run.Os().Now();
  // The in-place pack with -DEL shares the board configuration with the
  // running board, and from there on opens every file it does not hold
  // without a lock.
  result.shares_files =
      mode == ScanMode::kInPlace && pack.decisions.purge && pack.decisions.sharing == platform::Sharing::kExclusive;
  const platform::Sharing sharing = result.shares_files ? platform::Sharing::kShared : pack.decisions.sharing;
  result.survivors = CreateSurvivorTable(run, pack.decisions.sharing);

  MeasureTextAndCreateBitSet(pack, mode, result);

  CheckedFile hdr_file;
  hdr_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  const std::int64_t hdr_records = hdr_file.Length(HERE);
  result.renumber = DecideRenumbering(pack, hdr_file, hdr_records);
  result.survivors.Renumber(result.renumber);

  Scan scan{pack, mode, result, list_dropped};
  CheckedFile cfg_file;
  CheckedFile info_file;
  if (pack.decisions.purge) {
    OpenPurgeFiles(run, sharing, cfg_file, info_file,
                   mode == ScanMode::kInPlace ? names::kMsgCfgInPlace : names::kMsgCfg);
  }

  ShowModeLines(pack, mode, result.renumber);
  if (pack.decisions.purge) LoadPurgeSettings(result.purge, cfg_file, info_file);
  ScanBlocks(scan, hdr_file, mode == ScanMode::kNormal && !pack.decisions.dry_run, hdr_records);

  if (result.headers_dropped > 0) ShowTotals(scan, result.SurvivorCount());
  RecordFigures(run, result);

  hdr_file.Close(HERE);

  if (result.headers_dropped == 0) {
    GiveUp(result, ScanOutcome::kNothingToPack);
  } else if (result.SurvivorCount() > kMaxSurvivors) {
    GiveUp(result, ScanOutcome::kTooManySurvivors);
  } else {
    result.outcome = ScanOutcome::kSurvivors;
  }
  return result;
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

bool SurvivorsToPack(const ScanResult& scan) {
  if (scan.outcome == ScanOutcome::kNothingToPack) return false;
  if (scan.outcome == ScanOutcome::kSurvivors) return true;
  Status("Too many messages: " + std::to_string(scan.SurvivorCount()) + " would remain, the limit is " +
         std::to_string(kMaxSurvivors));
  RaiseFailure(err::kRangeCheck, HERE);
}

std::int16_t LastHeaderNumber(CheckedFile& hdr_file, std::int64_t records, Location where) {
  HdrRecord last{};
  if (records > 0) {
    hdr_file.Seek(records - 1, where);
    hdr_file.ReadRecords(&last, 1, where);
  }
  return last.MsgNum.Get();
}

ScanResult ScanHeaders(const PackRun& pack, bool list_dropped) {
  return ScanHeadersInMode(pack, ScanMode::kNormal, list_dropped);
}

ScanResult ScanHeadersInPlace(const PackRun& pack, bool list_dropped) {
  return ScanHeadersInMode(pack, ScanMode::kInPlace, list_dropped);
}

}  // namespace drovane
