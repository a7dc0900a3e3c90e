#include "board_builder/fill_pattern.h"

namespace drovane::fixture {

std::uint8_t PatternByte(std::uint32_t salt, std::size_t index) {
  // A small integer hash: neighbouring salts and indexes give unrelated bytes.
  std::uint32_t x = salt * 0x9E3779B1u + static_cast<std::uint32_t>(index) * 0x85EBCA77u + 0x27D4EB2Fu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return static_cast<std::uint8_t>(x % 255u + 1u);
}

void FillPattern(void* bytes, std::size_t size, std::uint32_t salt) {
  auto* p = static_cast<std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) p[i] = PatternByte(salt, i);
}

}  // namespace drovane::fixture
