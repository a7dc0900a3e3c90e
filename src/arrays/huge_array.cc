#include "arrays/huge_array.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace drovane {

bool HugeArray::Init(std::int32_t ElementCount, std::size_t ElementSize) {
  Done();
  if (ElementCount <= 0 || ElementSize == 0) return false;
  const auto count = static_cast<std::size_t>(ElementCount);
  if (count > std::numeric_limits<std::size_t>::max() / ElementSize) return false;
  try {
    bytes_.assign(count * ElementSize, 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  element_size_ = ElementSize;
  total_elements_ = ElementCount;
  last_error_ = 0;
  live_ = true;
  return true;
}

void HugeArray::Store(std::int32_t Element, const void* Value) {
  if (!Holds(Element)) {
    last_error_ = kBadElement;
    return;
  }
  std::memcpy(bytes_.data() + static_cast<std::size_t>(Element) * element_size_, Value, element_size_);
}

void HugeArray::Fetch(std::int32_t Element, void* Value) {
  if (!Holds(Element)) {
    last_error_ = kBadElement;
    return;
  }
  std::memcpy(Value, bytes_.data() + static_cast<std::size_t>(Element) * element_size_, element_size_);
}

void HugeArray::Fill(const void* Value) {
  if (!live_) {
    last_error_ = kBadElement;
    return;
  }
  for (std::size_t at = 0; at < bytes_.size(); at += element_size_) {
    std::memcpy(bytes_.data() + at, Value, element_size_);
  }
}

int HugeArray::TakeLastError() {
  const int code = last_error_;
  last_error_ = 0;
  return code;
}

void HugeArray::Done() {
  std::vector<std::uint8_t>().swap(bytes_);
  element_size_ = 0;
  total_elements_ = 0;
  live_ = false;
}

}  // namespace drovane
