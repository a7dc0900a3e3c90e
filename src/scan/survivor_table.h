// The survivor table: every header a pack keeps, in header order, as the
// scan decides it. Every later phase reads it: the text and header
// rebuilds, the last-read update and, through the write-in-place plan, the
// phases in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/record_file.h"
#include "run/run_context.h"

namespace drovane {

// Most survivors a pack can number (message numbers are signed 16-bit).
inline constexpr std::int64_t kMaxSurvivors = 32767;

// One survivor: where its header and text were, how much text it keeps,
// and the number and text position it gets.
struct Survivor {
  std::int32_t header = 0;      // record of MSGHDR.BBS as the scan read it, from 0
  std::int32_t old_start = 0;   // first text record in MSGTXT.BBS as the scan read it
  std::int16_t count = 0;       // text records kept: the header's NumRecs after the pack
  std::int16_t old_num = 0;     // the number it had
  std::int16_t new_num = 0;     // the number it gets
  std::uint16_t new_start = 0;  // where its text starts in the compacted MSGTXT.BBS
};

class SurvivorTable {
 public:
  // Room for `survivors` entries, so that the table never holds two copies
  // of itself while it grows.
  void Reserve(std::size_t survivors) { entries_.reserve(survivors); }
  std::size_t Capacity() const { return entries_.capacity(); }

  void Add(const Survivor& survivor) {
    entries_.push_back(survivor);
    if (look_up_built_) Forget();
  }
  // Gives survivor `k` (from 0) its place in the compacted text file.
  void Place(std::size_t k, std::uint16_t new_start) { entries_[k].new_start = new_start; }

  std::size_t Size() const { return entries_.size(); }
  // Text records the survivors keep: the size of the compacted text file.
  std::int64_t TextRecords() const {
    std::int64_t records = 0;
    for (const Survivor& s : entries_) records += s.count;
    return records;
  }
  bool Empty() const { return entries_.empty(); }
  const Survivor& operator[](std::size_t k) const { return entries_[k]; }
  std::vector<Survivor>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Survivor>::const_iterator end() const { return entries_.end(); }

  // Frees the look-up of TranslateMsgNum; it is built again on the
  // next translation.
  void Forget();

 private:
  friend std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link);
  void BuildLookUp() const;

  std::vector<Survivor> entries_;
  // Built on the first translation, over every 16-bit number v (message
  // numbers are 16-bit on disk): the new number of the first survivor, in
  // header order, with the greatest old number not above v (0 when there
  // is none), and a bit for each v that is some survivor's old number. A
  // translation is then one look-up, and the build one pass over the
  // survivors and one over the numbers, with no sort.
  mutable std::vector<std::int16_t> at_or_below_;
  mutable std::vector<std::uint64_t> numbered_;
  mutable bool look_up_built_ = false;
};

// An empty table with room for the survivors of MSGHDR.BBS, of which a
// pack keeps at most kMaxSurvivors. A header file that cannot be opened
// prints "Unable to open header file" on the screen and fails with the
// open's error; a table that cannot be had prints "Unable to init main
// array" and fails with 203.
SurvivorTable CreateSurvivorTable(const RunContext& run, platform::Sharing sharing);

// The new number for an old one, `old_num` compared with the survivors' old
// numbers sign-extended. With reply_link (reply links): the new number of
// the survivor with exactly that old number, else 0. Without (a user's
// last-read pointer): the new number of the survivor with the greatest old
// number not above old_num, else 0. Among survivors sharing an old number
// the first in header order counts. 0 always gives 0. The survivors need
// not ascend in the header file.
inline std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link) {
  // Called for every link and every last-read pointer: inline, the look-up
  // built out of line once.
  constexpr std::int32_t kLowest = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kHighest = std::numeric_limits<std::int16_t>::max();
  if (old_num == 0) return 0;
  if (!table.look_up_built_) table.BuildLookUp();
  // No survivor's number lies outside 16 bits: below them nothing is
  // found, above them the greatest survivor is the last one not above.
  if (old_num < kLowest || (reply_link && old_num > kHighest)) return 0;
  const auto v = static_cast<std::size_t>(std::min(old_num, kHighest) - kLowest);
  if (reply_link && ((table.numbered_[v / 64] >> (v % 64)) & 1) == 0) return 0;
  return table.at_or_below_[v];
}

}  // namespace drovane
