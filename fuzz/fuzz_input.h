// The input layout of the pack fuzzer, shared with the seed maker: one byte
// of switches, three little-endian 16-bit lengths, then MSGHDR.BBS,
// MSGTXT.BBS and MSGCFG.DAT bytes of those lengths, and MSGINFO.BBS with
// the rest. A length beyond the input takes what is left.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace drovane::fuzz {

enum Switch : std::uint8_t {
  kPurge = 1,     // -DEL
  kRenumber = 2,  // -R
  kClean = 4,     // -C
  kInPlace = 8,   // -W
};

struct PackInput {
  std::uint8_t switches = 0;
  std::string hdr, txt, cfg, info;
};

inline PackInput SplitPackInput(const std::uint8_t* data, std::size_t size) {
  PackInput in;
  std::size_t at = 0;
  auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  auto part = [&](std::size_t length) {
    const std::size_t n = std::min(length, size - at);
    std::string bytes(reinterpret_cast<const char*>(data) + at, n);
    at += n;
    return bytes;
  };
  in.switches = byte();
  std::size_t lengths[3];
  for (std::size_t& length : lengths) {
    length = byte();
    length |= static_cast<std::size_t>(byte()) << 8;
  }
  in.hdr = part(lengths[0]);
  in.txt = part(lengths[1]);
  in.cfg = part(lengths[2]);
  in.info = part(size - at);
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

}  // namespace drovane::fuzz
