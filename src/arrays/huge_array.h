// HugeArray: a large array of fixed-size elements, numbered from 0.
//
// It holds the renumbering table. Plain memory serves on today's machines
// (a maximal base needs under 200 KB), so no swap file is ever made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drovane {

class HugeArray {
 public:
  // The code TakeLastError gives for an access to an element that does not exist (or to an
  // array that is not live): the range-check error.
  static constexpr int kBadElement = 201;

  // Creates `element_count` elements of `element_size` bytes, all zero.
  // Returns false when the memory cannot be had (or the count or size is
  // not positive); the array is then not live.
  bool Init(std::int32_t element_count, std::size_t element_size);
  // Stores / reads one element. An index outside 0..element_count-1 does
  // nothing (Fetch leaves `value` as it was) and records an error for TakeLastError.
  void Store(std::int32_t element, const void* value);
  void Fetch(std::int32_t element, void* value);
  // Sets every element to `value`.
  void Fill(const void* value);
  // The code of the last failed access (0 when none), reset to 0.
  int TakeLastError();
  std::int32_t TotalElements() const { return total_elements_; }
  std::size_t ElementSize() const { return element_size_; }
  bool IsLive() const { return live_; }
  void Done();

 private:
  bool Holds(std::int32_t element) const { return live_ && element >= 0 && element < total_elements_; }

  std::vector<std::uint8_t> bytes_;
  std::size_t element_size_ = 0;
  std::int32_t total_elements_ = 0;
  int last_error_ = 0;
  bool live_ = false;
};

}  // namespace drovane
