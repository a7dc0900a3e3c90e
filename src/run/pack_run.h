// The state of one pack: the tables the scan fills for the rebuilds, the
// purge rules, the renumbering table, the rebuild's counts and the user
// file copies, beside what the pack decided and the run context they work
// in.
//
// The pack job creates a PackRun and hands it by reference to each phase in
// turn (ScanHeaders, RebuildText, RebuildHeaders, UpdateLastRead, ReplaceBaseFiles,
// or their write-in-place forms). Each table says which phase fills it and
// which read it; the operations on the tables are those phases' own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "arrays/huge_array.h"
#include "arrays/large_bit_set.h"
#include "base/in_place_records.h"
#include "base/records.h"
#include "platform/record_file.h"
#include "run/run_context.h"
#include "run/settings.h"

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

// What the scan decided about the text file, for the text rebuild.
struct ScanTables {
  // One bit per record of MSGTXT.BBS, set when a survivor's text holds it.
  LargeBitSet kept_text;
  // Records of MSGTXT.BBS when the scan measured it; no survivor's text
  // reaches past them.
  std::int32_t text_records = 0;
  // Text records of the survivors: the size of the new text file.
  std::uint32_t kept_text_records = 0;
  // Headers the scan dropped (marked deleted, or found so).
  std::uint32_t headers_dropped = 0;
  // The write-in-place scan, which writes nothing, keeps here for each
  // survivor in header order where its header and text are and its entry
  // of the renumbering table: the plan the rest of that pack follows.
  std::vector<InPlaceSurvivor> in_place_survivors;
  // Headers kept and dropped per board, as the pack's board report counts
  // them: kept[b - 1] for board b, dropped[b] for board b and dropped[201]
  // for the headers of invalid boards.
  std::array<std::int32_t, kBoardCount> kept_per_board{};
  std::array<std::uint32_t, kBoardCount + 2> dropped_per_board{};
  // Every header dropped, with its reason, when the pack asks for them
  // (a preview of what a pack would drop).
  bool list_dropped = false;
  std::vector<DroppedHeader> dropped;
};

// The purge rules of -DEL and the counts they go by, loaded by the scan.
struct PurgeTables {
  // Board settings, entry b for board b (entry 0 unused).
  std::array<BRecord, kBoardCount + 1> boards{};
  // The MSGINFO record as the scan found it: its ActiveMsgs serve as each
  // board's live count, lowered for every message a rule drops.
  InfoRecord counts{};
};

// One entry of the renumbering table, entry k for the k-th surviving header.
struct StorNewNumType {
  std::int16_t NewMsgNum;
  std::int16_t OldMsgNum;
  std::uint16_t StartRec;  // where the message's text starts in the new text file
};
static_assert(sizeof(StorNewNumType) == 6);

// The renumbering table: sized by CreateRenumberTable, filled by the scan, read by
// the header rebuild and the last-read update (renumber_table.h).
struct RenumberTable {
  // Entries 1..survivors hold the survivors; element 0 is never used.
  HugeArray entries;
  // Number of surviving messages, set by the scan.
  std::int32_t survivors = 0;

  // The survivors ordered by old number, ties in header order, for the
  // searches of TranslateMsgNum: built from the entries on the first
  // translation, forgotten by ResetTranslation.
  // Message numbers are 16-bit on disk: so are they here, which halves
  // the table.
  struct Ordered {
    std::int16_t old_num;
    std::int16_t new_num;
  };
  std::vector<Ordered> by_old_number;
  // For every 16-bit number v, one more than the place in by_old_number of
  // the first survivor with the greatest old number not above v, or 0 when
  // there is none: a translation is then one look-up, not a search.
  std::vector<std::uint16_t> at_or_below;
  bool order_built = false;
};

// What the rebuilds count and build.
struct RebuildCounts {
  // Records of MSGTXT.BBS the text rebuild dropped.
  std::uint32_t text_records_dropped = 0;
  // Headers the header rebuild dropped per board (entries 1..200); entry
  // 201 counts invalid boards. 32-bit: a header file may hold more than
  // 65535 records.
  std::array<std::uint32_t, kBoardCount + 2> dropped_per_board{};
  // Lowest and highest surviving message number (0: not yet set), as
  // unsigned 16-bit values.
  std::uint16_t lowest_number = 0;
  std::uint16_t highest_number = 0;
  // The new MSGINFO record.
  InfoRecord info{};
};

// Which .TMP copies of the user files the last-read update wrote (normal
// mode); the replacement renames those over the live files.
struct UserFileCopies {
  bool lastread = false;
  bool users = false;
};

// What this pack does. Taken from the switches when the pack starts
// (SwitchedDecisions); then the pack job's space test may choose the
// write-in-place mode, the scan may turn renumbering on (a last header
// that calls for it) and give up the locks (the in-place purge), and a run
// that finishes an interrupted pack takes them from its progress record's
// plan instead. The phases read these, never the switches of the same
// names, which stay as start-up read them.
struct PackDecisions {
  bool write_in_place = false;
  bool renumber = false;
  bool clean = false;
  bool purge = false;
  // A dry run: the scan decides as the pack would and writes nothing (no
  // MSGHDR.TMP); nothing after the scan runs.
  bool dry_run = false;
  // How the phases open a base or system file that the job does not hold.
  // Exclusive, until the write-in-place scan with -DEL sets it to shared:
  // from there on that pack shares the board configuration (and anything
  // else it opens unheld) with the running board.
  platform::Sharing sharing = platform::Sharing::kExclusive;
};

// The decisions the switches alone make.
inline PackDecisions SwitchedDecisions(const RunSettings& settings) {
  PackDecisions d;
  d.write_in_place = settings.write_in_place;
  d.renumber = settings.renumber;
  d.clean = settings.clean;
  d.purge = settings.purge;
  d.dry_run = settings.dry_run;
  return d;
}

struct PackRun {
  // A pack that does what the switches say.
  explicit PackRun(const RunContext& context) : run(context), decisions(SwitchedDecisions(context.settings)) {}
  PackRun(const RunContext& context, const PackDecisions& decided) : run(context), decisions(decided) {}
  PackRun(const PackRun&) = delete;
  PackRun& operator=(const PackRun&) = delete;

  const RunContext& run;
  PackDecisions decisions;
  ScanTables scan;
  PurgeTables purge;
  RenumberTable renumber;
  RebuildCounts rebuild;
  UserFileCopies user_copies;
};

}  // namespace drovane
