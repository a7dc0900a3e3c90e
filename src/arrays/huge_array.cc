#include "arrays/huge_array.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace drovane {

bool HugeArray::Init(std::int32_t element_count, std::size_t element_size) {
  Done();
  if (element_count <= 0 || element_size == 0) return false;
  const auto count = static_cast<std::size_t>(element_count);
  if (count > std::numeric_limits<std::size_t>::max() / element_size) return false;
  try {
    bytes_.assign(count * element_size, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  element_size_ = element_size;
  total_elements_ = element_count;
  last_error_ = 0;
  live_ = true;
  return true;
}

void HugeArray::Store(std::int32_t element, const void* value) {
  if (!Holds(element)) {
    last_error_ = kBadElement;
    return;
  }
  std::memcpy(bytes_.data() + static_cast<std::size_t>(element) * element_size_, value, element_size_);
}

void HugeArray::Fetch(std::int32_t element, void* value) {
  if (!Holds(element)) {
    last_error_ = kBadElement;
    return;
  }
  std::memcpy(value, bytes_.data() + static_cast<std::size_t>(element) * element_size_, element_size_);
}

void HugeArray::Fill(const void* value) {
  if (!live_) {
    last_error_ = kBadElement;
    return;
  }
  for (std::size_t at = 0; at < bytes_.size(); at += element_size_) {
    std::memcpy(bytes_.data() + at, value, element_size_);
  }
}

int HugeArray::TakeLastError() {
  const int code = last_error_;
  last_error_ = 0;
  return code;
}

void HugeArray::Done() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. last_error_ is
  // left alone, so ErrorA can still report after Done.
  std::vector<std::uint8_t>().swap(bytes_);
  element_size_ = 0;
  total_elements_ = 0;
  live_ = false;
}

}  // namespace drovane
