// The survivor table: every header a pack keeps, in header order, as the
// scan decides it. Every later phase reads it: the text and header
// rebuilds, the last-read update and, through the write-in-place plan, the
// phases in place.
#pragma once

#include <cstddef>
#include <cstdint>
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
    Forget();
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

  // Frees the search order of TranslateMsgNum; it is built again on the
  // next translation.
  void Forget();

 private:
  friend std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link);
  void BuildOrder() const;

  std::vector<Survivor> entries_;
  // The survivors ordered by old number, ties in header order, for the
  // searches of TranslateMsgNum: built on the first translation. Message
  // numbers are 16-bit on disk: so are they here, which halves the order.
  struct Ordered {
    std::int16_t old_num;
    std::int16_t new_num;
  };
  mutable std::vector<Ordered> by_old_number_;
  // For every 16-bit number v, one more than the place in by_old_number_ of
  // the first survivor with the greatest old number not above v, or 0 when
  // there is none: a translation is then one look-up, not a search.
  mutable std::vector<std::uint16_t> at_or_below_;
  mutable bool order_built_ = false;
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
std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link);

}  // namespace drovane
