// Little-endian field types for the message base records.
//
// Every record of the base is a fixed byte layout written by the board
// software. These types hold their bytes exactly as stored (alignment 1, no
// padding), so a struct made of them has the file's layout and can be read
// and written as a whole block on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace drovane {

// An unsigned 16-bit little-endian field.
struct LeWord16 {
  std::uint8_t b[2];

  std::uint16_t Get() const { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }
  void Set(std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v & 0xFF);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  }
  operator std::uint16_t() const { return Get(); }
  LeWord16& operator=(std::uint16_t v) {
    Set(v);
    return *this;
  }
};

// A signed 16-bit little-endian field.
struct LeInt16 {
  std::uint8_t b[2];

  std::int16_t Get() const { return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8))); }
  void Set(std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b[0] = static_cast<std::uint8_t>(u & 0xFF);
    b[1] = static_cast<std::uint8_t>(u >> 8);
  }
  operator std::int16_t() const { return Get(); }
  LeInt16& operator=(std::int16_t v) {
    Set(v);
    return *this;
  }
};

// A signed 32-bit little-endian field.
struct LeInt32 {
  std::uint8_t b[4];

  std::int32_t Get() const {
    const std::uint32_t u = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return static_cast<std::int32_t>(u);
  }
  void Set(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  operator std::int32_t() const { return Get(); }
  LeInt32& operator=(std::int32_t v) {
    Set(v);
    return *this;
  }
};

// An unsigned 64-bit little-endian field (the tool's own files only).
struct LeWord64 {
  std::uint8_t b[8];

  std::uint64_t Get() const {
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b[i];
    return u;
  }
  void Set(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  operator std::uint64_t() const { return Get(); }
  LeWord64& operator=(std::uint64_t v) {
    Set(v);
    return *this;
  }
};

// A signed 64-bit little-endian field (the tool's own files only).
struct LeInt64 {
  LeWord64 bits;

  std::int64_t Get() const { return static_cast<std::int64_t>(bits.Get()); }
  void Set(std::int64_t v) { bits.Set(static_cast<std::uint64_t>(v)); }
  operator std::int64_t() const { return Get(); }
  LeInt64& operator=(std::int64_t v) {
    Set(v);
    return *this;
  }
};

// A length-prefixed string of at most N characters: one length byte, then N
// character bytes of which the first Length() carry meaning. The bytes after
// the used length are never interpreted and are left as they were.
template <std::size_t N>
struct LenString {
  std::uint8_t len;
  char chars[N];

  static constexpr std::size_t kMax = N;

  // The used length; a length byte above the maximum counts as the maximum,
  // so a damaged record can never make us read past the field.
  std::size_t Length() const { return len > N ? N : len; }
  std::string_view View() const { return std::string_view(chars, Length()); }

  // Stores text cut to N characters; bytes after it keep their old values.
  void Assign(std::string_view text) {
    const std::size_t n = text.size() > N ? N : text.size();
    if (n > 0) std::memcpy(chars, text.data(), n);
    len = static_cast<std::uint8_t>(n);
  }
};

static_assert(sizeof(LeWord16) == 2 && alignof(LeWord16) == 1);
static_assert(sizeof(LeInt16) == 2 && alignof(LeInt16) == 1);
static_assert(sizeof(LeInt32) == 4 && alignof(LeInt32) == 1);
static_assert(sizeof(LeWord64) == 8 && alignof(LeWord64) == 1);
static_assert(sizeof(LeInt64) == 8 && alignof(LeInt64) == 1);
static_assert(sizeof(LenString<35>) == 36 && alignof(LenString<35>) == 1);

}  // namespace drovane
