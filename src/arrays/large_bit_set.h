// LargeBitSet: one bit per text record of MSGTXT.BBS.
#pragma once

#include <cstdint>
#include <vector>

namespace drovane {

class LargeBitSet {
 public:
  // Largest number of bits a set may be created with.
  static constexpr std::int64_t kMaxBits = 8388608;
  // InitStatus values.
  static constexpr int kNoMemory = 8;
  static constexpr int kTooLarge = 8501;

  // Creates `Max` clear bits (0 is valid). On failure InitStatus() holds
  // kNoMemory or kTooLarge.
  bool Init(std::int64_t Max);
  int InitStatus() const { return init_status_; }
  void ClearAll();
  // Sets bit `Element`; a negative number is ignored, a number beyond the
  // size grows the set (when growing fails the bit stays clear).
  void SetBit(std::int64_t Element);
  // A negative number or one beyond the size tests clear.
  bool BitIsSet(std::int64_t Element) const;
  // Number of set bits below `Element` (the position a kept record takes
  // in the compacted file).
  std::int64_t CountBelow(std::int64_t Element) const;
  std::int64_t Size() const { return size_; }
  bool IsLive() const { return live_; }
  void Done();

 private:
  std::vector<std::uint64_t> words_;
  std::int64_t size_ = 0;
  int init_status_ = 0;
  bool live_ = false;
};

}  // namespace drovane
