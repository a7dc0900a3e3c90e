// The input layouts of the fuzz targets that take files, shared with the
// seed maker.
//
// The pack fuzzer: one byte of switches, three little-endian 16-bit
// lengths, then MSGHDR.BBS, MSGTXT.BBS and MSGCFG.DAT bytes of those
// lengths, and MSGINFO.BBS with the rest. A length beyond the input takes
// what is left.
//
// The finish fuzzer: one byte of choices (FinishChoice), then for each of
// the seven base files (kFinishBaseFiles, in that order) a little-endian
// 32-bit length and that many bytes, and DROVANE.WIP with the rest. The
// length kAbsentFile leaves the file out; a length beyond the input takes
// what is left.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace drovane::fuzz {

enum Switch : std::uint8_t {
  kPurge = 1,     // -DEL
  kRenumber = 2,  // -R
  kClean = 4,     // -C
  kInPlace = 8,   // -W
};

// Reads an input front to back: a byte (0 past the end), or a part of a
// length, cut to what is left.
struct InputCursor {
  InputCursor(const std::uint8_t* bytes, std::size_t length) : data(bytes), size(length) {}

  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Part(std::size_t length) {
    const std::size_t n = std::min(length, size - at);
    std::string bytes(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return bytes;
  }
  std::size_t Left() const { return size - at; }
};

struct PackInput {
  std::uint8_t switches = 0;
  std::string hdr, txt, cfg, info;
};

inline PackInput SplitPackInput(const std::uint8_t* data, std::size_t size) {
  PackInput in;
  InputCursor cursor(data, size);
  in.switches = cursor.Byte();
  std::size_t lengths[3];
  for (std::size_t& length : lengths) {
    length = cursor.Byte();
    length |= static_cast<std::size_t>(cursor.Byte()) << 8;
  }
  in.hdr = cursor.Part(lengths[0]);
  in.txt = cursor.Part(lengths[1]);
  in.cfg = cursor.Part(lengths[2]);
  in.info = cursor.Part(cursor.Left());
  return in;
}

inline std::string JoinPackInput(const PackInput& in) {
  std::string out(1, static_cast<char>(in.switches));
  for (const std::string* part : {&in.hdr, &in.txt, &in.cfg}) {
    const std::size_t n = std::min<std::size_t>(part->size(), 0xFFFF);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
  }
  for (const std::string* part : {&in.hdr, &in.txt, &in.cfg}) out += part->substr(0, 0xFFFF);
  return out + in.info;
}

enum FinishChoice : std::uint8_t {
  // The digests of the progress record are made whole again after the
  // bytes are taken, so that a change to what they cover reaches the
  // finishing run instead of being refused as damage.
  kReseal = 1,
};

inline constexpr std::array<const char*, 7> kFinishBaseFiles = {
    "MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS", "LASTREAD.BBS", "USERS.BBS"};
inline constexpr std::uint32_t kAbsentFile = 0xFFFFFFFF;

struct FinishInput {
  std::uint8_t choices = 0;
  std::array<std::optional<std::string>, kFinishBaseFiles.size()> base;
  std::string progress;  // DROVANE.WIP
};

inline FinishInput SplitFinishInput(const std::uint8_t* data, std::size_t size) {
  FinishInput in;
  InputCursor cursor(data, size);
  in.choices = cursor.Byte();
  for (std::optional<std::string>& file : in.base) {
    std::uint32_t length = 0;
    for (int shift = 0; shift < 32; shift += 8) length |= static_cast<std::uint32_t>(cursor.Byte()) << shift;
    if (length != kAbsentFile) file = cursor.Part(length);
  }
  in.progress = cursor.Part(cursor.Left());
  return in;
}

inline std::string JoinFinishInput(const FinishInput& in) {
  std::string out(1, static_cast<char>(in.choices));
  for (const std::optional<std::string>& file : in.base) {
    const std::uint32_t length = file ? static_cast<std::uint32_t>(file->size()) : kAbsentFile;
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xFF);
    if (file) out += *file;
  }
  return out + in.progress;
}

}  // namespace drovane::fuzz
