// LargeBitSet: one bit per text record of MSGTXT.BBS.
#pragma once

#include <cstdint>
#include <vector>

namespace drovane {

class LargeBitSet {
 public:
  // Largest number of bits a set may be created with, and the most it may
  // grow to.
  static constexpr std::int64_t kMaxBits = 8388608;
  // InitStatus values.
  static constexpr int kNoMemory = 8;
  static constexpr int kTooLarge = 8501;

  // Creates `bits` clear bits (0 is valid). On failure InitStatus() holds
  // kNoMemory or kTooLarge and the set is not live.
  bool Init(std::int64_t bits);
  int InitStatus() const { return init_status_; }
  void ClearAll();
  // Sets bit `element`; a negative number is ignored, a number beyond the
  // size grows the set (when growing fails the bit stays clear).
  void SetBit(std::int64_t element);
  // A negative number or one beyond the size tests clear.
  bool BitIsSet(std::int64_t element) const;
  // Range forms of the two, for the `count` bits from `first` on: the same
  // rules per bit.
  void SetRange(std::int64_t first, std::int64_t count);
  bool AnySetIn(std::int64_t first, std::int64_t count) const;
  // The first set (clear) bit at or after `from` and before `limit`, or
  // `limit` when there is none: a word at a time. Bits beyond the size
  // test clear, as BitIsSet has them; 0 <= from, limit any.
  std::int64_t NextSet(std::int64_t from, std::int64_t limit) const;
  std::int64_t NextClear(std::int64_t from, std::int64_t limit) const;
  // Number of set bits below `element` (the position a kept record takes
  // in the compacted file). Calls between two changes of the set cost one
  // pass over it in all, not one each.
  std::int64_t CountBelow(std::int64_t element) const;
  std::int64_t Size() const { return size_; }
  bool IsLive() const { return live_; }
  void Done();

 private:
  // Makes the set at least `bits` long; false when it cannot grow that far.
  bool GrowTo(std::int64_t bits);
  // NextSet with `flip` 0, NextClear with every bit flipped.
  std::int64_t NextWith(std::int64_t from, std::int64_t limit, std::uint64_t flip) const;
  void BuildPrefixCounts() const;

  // Bits at or beyond size_ in the last word are always clear.
  std::vector<std::uint64_t> words_;
  std::int64_t size_ = 0;
  int init_status_ = 0;
  bool live_ = false;
  // prefix_[w] = set bits in words 0..w-1; valid while prefix_valid_.
  mutable std::vector<std::int64_t> prefix_;
  mutable bool prefix_valid_ = false;
};

}  // namespace drovane
