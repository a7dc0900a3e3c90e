#include "arrays/large_bit_set.h"

#include <algorithm>
#include <bit>
#include <new>
#include <stdexcept>

namespace drovane {

namespace {

constexpr std::int64_t kWordBits = 64;

std::size_t WordsFor(std::int64_t bits) { return static_cast<std::size_t>((bits + kWordBits - 1) / kWordBits); }

// Mask of bits [from, to) inside one word, 0 <= from < to <= 64.
std::uint64_t MaskOf(std::int64_t from, std::int64_t to) {
  // Shifting a 64-bit value by 64 is undefined, so a full upper end gets its own case. For from 3
  // and to 6, upper is 63 and clearing the low 7 leaves 56, bits 3 to 5.
  const std::uint64_t upper = to == kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return upper & ~((std::uint64_t{1} << from) - 1);
}

}  // namespace

bool LargeBitSet::Init(std::int64_t bits) {
  Done();
  if (bits < 0 || bits > kMaxBits) {
    init_status_ = kTooLarge;
    return false;
  }
  try {
    words_.assign(WordsFor(bits), 0);
  } catch (const std::bad_alloc&) {
    init_status_ = kNoMemory;
    return false;
  }
  size_ = bits;
  init_status_ = 0;
  live_ = true;
  return true;
}

void LargeBitSet::ClearAll() {
  std::fill(words_.begin(), words_.end(), 0);
  prefix_valid_ = false;
}

bool LargeBitSet::GrowTo(std::int64_t bits) {
  if (bits <= size_) return true;
  if (bits > kMaxBits) return false;
  try {
    // New words arrive zeroed, and spare bits of the old last word are already clear, so growing
    // from 10 to 20 bits needs no cleaning. size_ moves only once the memory is there.
    words_.resize(WordsFor(bits), 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  size_ = bits;
  prefix_valid_ = false;
  return true;
}

void LargeBitSet::SetBit(std::int64_t element) {
  if (!live_ || element < 0) return;
  if (!GrowTo(element + 1)) return;
  words_[static_cast<std::size_t>(element / kWordBits)] |= std::uint64_t{1} << (element % kWordBits);
  prefix_valid_ = false;
}

bool LargeBitSet::BitIsSet(std::int64_t element) const {
  if (!live_ || element < 0 || element >= size_) return false;
  return (words_[static_cast<std::size_t>(element / kWordBits)] >> (element % kWordBits)) & 1;
}

void LargeBitSet::SetRange(std::int64_t first, std::int64_t count) {
  if (!live_ || count <= 0) return;
  std::int64_t end = first + count;
  const std::int64_t begin = std::max<std::int64_t>(first, 0);
  if (end <= begin) return;
  // What lies beyond the most the set can grow to stays clear.
  if (!GrowTo(end)) {
    end = std::min(end, kMaxBits);
    if (end <= begin || !GrowTo(end)) return;
  }
  for (std::int64_t at = begin; at < end;) {
    const std::int64_t word = at / kWordBits;
    const std::int64_t from = at % kWordBits;
    const std::int64_t to = std::min(kWordBits, from + (end - at));
    words_[static_cast<std::size_t>(word)] |= MaskOf(from, to);
    at += to - from;
  }
  prefix_valid_ = false;
}

bool LargeBitSet::AnySetIn(std::int64_t first, std::int64_t count) const {
  if (!live_ || count <= 0) return false;
  const std::int64_t begin = std::max<std::int64_t>(first, 0);
  const std::int64_t end = std::min(first + count, size_);
  for (std::int64_t at = begin; at < end;) {
    const std::int64_t word = at / kWordBits;
    const std::int64_t from = at % kWordBits;
    const std::int64_t to = std::min(kWordBits, from + (end - at));
    if (words_[static_cast<std::size_t>(word)] & MaskOf(from, to)) return true;
    at += to - from;
  }
  return false;
}

void LargeBitSet::BuildPrefixCounts() const {
  prefix_.resize(words_.size() + 1);
  std::int64_t total = 0;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    prefix_[w] = total;
    total += std::popcount(words_[w]);
  }
  prefix_[words_.size()] = total;
  prefix_valid_ = true;
}

std::int64_t LargeBitSet::NextWith(std::int64_t from, std::int64_t limit, std::uint64_t flip) const {
  // Past the size every bit is clear.
  const std::int64_t stored = live_ ? std::min(limit, size_) : 0;
  std::int64_t at = from;
  while (at < stored) {
    const std::int64_t bit = at % kWordBits;
    const std::uint64_t word = (words_[static_cast<std::size_t>(at / kWordBits)] ^ flip) >> bit;
    if (word != 0) return std::min(at + std::countr_zero(word), stored);
    at += kWordBits - bit;
  }
  // Every stored bit from `from` on was set (NextClear): the first clear
  // one is the first not stored.
  if (flip == 0) return limit;
  return std::min(std::max(from, stored), limit);
}

std::int64_t LargeBitSet::NextSet(std::int64_t from, std::int64_t limit) const { return NextWith(from, limit, 0); }

std::int64_t LargeBitSet::NextClear(std::int64_t from, std::int64_t limit) const {
  return NextWith(from, limit, ~std::uint64_t{0});
}

std::int64_t LargeBitSet::CountBelow(std::int64_t element) const {
  if (!live_ || element <= 0) return 0;
  if (!prefix_valid_) BuildPrefixCounts();
  if (element >= size_) return prefix_[words_.size()];
  const auto word = static_cast<std::size_t>(element / kWordBits);
  const std::int64_t bit = element % kWordBits;
  std::int64_t count = prefix_[word];
  if (bit > 0) count += std::popcount(words_[word] & MaskOf(0, bit));
  return count;
}

void LargeBitSet::Done() {
  // Swapping with an empty vector gives the memory back, which clear() would not promise.
  std::vector<std::uint64_t>().swap(words_);
  std::vector<std::int64_t>().swap(prefix_);
  prefix_valid_ = false;
  size_ = 0;
  live_ = false;
}

}  // namespace drovane
