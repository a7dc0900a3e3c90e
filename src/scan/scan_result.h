// What the header scan makes for the rest of a pack (ScanResult): which
// headers survive and what becomes of them, the text they keep, and the
// counts of the board report.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "arrays/large_bit_set.h"
#include "base/records.h"
#include "platform/system.h"
#include "scan/survivor_table.h"

namespace drovane {

// Why the scan drops a header (kKept: it does not).
enum class DropReason : std::uint8_t {
  kKept,
  kDeleted,      // marked deleted before the pack
  kBadBoard,     // board 0 or above 200
  kNoText,       // NumRecs below 1
  kTextMissing,  // its text starts at or past the end of MSGTXT.BBS
  kCrossLinked,  // its text shares a record with an earlier survivor's
  kAge,          // older than its board's KillOld
  kReceivedAge,  // received and older than its board's KillRcvd
  kCount,        // beyond its board's KeepCnt
};

// A header the scan drops: its record in MSGHDR.BBS (from 0), its number
// and board as the file has them, and why.
struct DroppedHeader {
  std::int64_t record;
  std::int16_t number;
  std::uint16_t board;
  DropReason reason;
};

// The purge rules of -DEL and the counts they go by, loaded by the scan.
struct PurgeTables {
  // Board settings, entry b for board b (entry 0 unused).
  std::array<BRecord, kBoardCount + 1> boards{};
  // The MSGINFO record as the scan found it: its ActiveMsgs serve as each
  // board's live count, lowered for every message a rule drops.
  InfoRecord counts{};
};

// What the scan found.
enum class ScanOutcome : std::uint8_t {
  kSurvivors,         // headers to drop and survivors to pack
  kNothingToPack,     // no header to drop: the pack has nothing to do
  kTooManySurvivors,  // more than kMaxSurvivors would remain
};

struct ScanResult {
  ScanOutcome outcome = ScanOutcome::kNothingToPack;
  // The survivors are renumbered 1, 2, 3, ...: -R, or a last header that
  // calls for it (CallsForRenumbering).
  bool renumber = false;
  // The write-in-place scan with -DEL shares the board configuration with
  // the running board: from there on the pack opens every file it does
  // not hold shared.
  bool shares_files = false;
  // Every survivor in header order (kSurvivors only), its new text
  // position counted in the order the text rebuild keeps the records.
  SurvivorTable survivors;
  // One bit per record of MSGTXT.BBS, set when a survivor's text holds it
  // (kSurvivors only).
  LargeBitSet kept_text;
  // Records of MSGTXT.BBS when the scan measured it; no survivor's text
  // reaches past them.
  std::int32_t text_records = 0;
  // Text records of the survivors: the size of the new text file.
  std::uint32_t kept_text_records = 0;
  // Headers read, and of them those dropped (marked deleted, or found so).
  std::int64_t headers_read = 0;
  std::uint32_t headers_dropped = 0;
  // The in-place scan only: the sum of RecordDigest over the headers read,
  // as the scan found them, so that the pack's record of the base needs no
  // second pass over MSGHDR.BBS.
  std::uint64_t header_digest = 0;
  // Headers kept and dropped per board, as the pack's board report counts
  // them: kept[b - 1] for board b, dropped[b] for board b and dropped[201]
  // for the headers of invalid boards.
  std::array<std::int32_t, kBoardCount> kept_per_board{};
  std::array<std::uint32_t, kBoardCount + 2> dropped_per_board{};
  // Every header dropped, with its reason, when the scan was asked for
  // them (a preview of what a pack would drop).
  std::vector<DroppedHeader> dropped;
  // The day the purge rules counted from, and the rules with the counts
  // as they left them (-DEL).
  platform::DateTime date{};
  PurgeTables purge;

  // Survivors the scan found, kept or not (more than the table holds when
  // there are too many).
  std::int64_t SurvivorCount() const { return headers_read - headers_dropped; }
};

}  // namespace drovane
