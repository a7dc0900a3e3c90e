// The survivor table: every header a pack keeps, in header order, as the
// scan decides it. Every later phase reads it: the text and header
// rebuilds, the last-read update and, through the write-in-place plan, the
// phases in place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/record_file.h"
#include "run/run_context.h"

namespace drovane {

// Most survivors a pack can number (message numbers are signed 16-bit).
inline constexpr std::int64_t kMaxSurvivors = 32767;

// One survivor: where its header and text were and how much text it
// keeps. The number and text position it gets follow from the table
// (SurvivorTable::NewNum, NewStart), so the table holds no more.
struct Survivor {
  std::int32_t header = 0;     // record of MSGHDR.BBS as the scan read it, from 0
  std::int32_t old_start = 0;  // first text record in MSGTXT.BBS as the scan read it
  std::int16_t count = 0;      // text records kept: the header's NumRecs after the pack
  std::int16_t old_num = 0;    // the number it had
};

class SurvivorTable {
 public:
  // Room for `survivors` entries, so that the table never holds two copies
  // of itself while it grows.
  void Reserve(std::size_t survivors) { entries_.reserve(survivors); }
  std::size_t Capacity() const { return entries_.capacity(); }

  void Add(const Survivor& survivor) {
    entries_.push_back(survivor);
    if (look_up_built_ || places_built_) Forget();
  }
  // Whether the pack renumbers: the k-th survivor (from 0) is then
  // numbered k + 1, else it keeps its number.
  void Renumber(bool renumber) {
    renumber_ = renumber;
    if (look_up_built_) Forget();
  }
  bool Renumbers() const { return renumber_; }
  std::int16_t NewNum(std::size_t k) const {
    return renumber_ ? static_cast<std::int16_t>(k + 1) : entries_[k].old_num;
  }
  // Where survivor k's text starts in the compacted MSGTXT.BBS: the
  // survivors' text records before its first one, in file order. The
  // survivors' texts never overlap (the scan drops a cross-linked one).
  std::uint16_t NewStart(std::size_t k) const;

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

  // Frees the look-ups of TranslateMsgNum and NewStart; each is built
  // again when next asked.
  void Forget();
  // Builds the look-up of TranslateMsgNum and frees the entries and the
  // text places: for a phase that only translates numbers, which then
  // finds the table empty (Size 0) but translating as before.
  void KeepOnlyTranslation();

 private:
  friend std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link);
  void BuildLookUp() const;
  void BuildPlaces() const;

  std::vector<Survivor> entries_;
  bool renumber_ = false;
  // Built on the first NewStart: a bit per text record some survivor
  // keeps, and the bits set before each word (12 KiB and 6 KiB for the
  // largest text a pack can keep).
  mutable std::vector<std::uint64_t> kept_;
  mutable std::vector<std::uint32_t> kept_before_;
  mutable bool places_built_ = false;
  // Built on the first translation, over every 16-bit number v (message
  // numbers are 16-bit on disk): a bit for each v that is some survivor's
  // old number, the count of such numbers before each word of the bits,
  // and for the r-th such number in ascending order the new number of the
  // first survivor, in header order, that has it. The survivor with the
  // greatest old number not above v is then the one of the set bits up to
  // v: a translation is one look-up and a count of bits in one word, and
  // the look-up takes 10 KiB and 2 bytes per old number, not 2 bytes for
  // every 16-bit number.
  mutable std::vector<std::uint64_t> numbered_;
  mutable std::vector<std::uint16_t> numbered_before_;
  mutable std::vector<std::int16_t> new_of_rank_;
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
  const std::uint64_t word = table.numbered_[v / 64];
  const unsigned bit = v % 64;
  if (reply_link && ((word >> bit) & 1) == 0) return 0;
  // The set bits up to v, v's own included.
  const std::uint64_t up_to = bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1;
  const std::size_t numbers = table.numbered_before_[v / 64] + static_cast<std::size_t>(std::popcount(word & up_to));
  return numbers == 0 ? 0 : table.new_of_rank_[numbers - 1];
}

}  // namespace drovane
