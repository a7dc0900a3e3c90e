// A digest of a file's content, to tell whether a file still holds what a
// record says it held: a copy put back, a file written since. Not for
// defence against anyone who crafts bytes, only against accident. Cheap:
// digesting a base costs a small part of reading it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace drovane {

class ContentDigest {
 public:
  // Takes the next `bytes` bytes; the digest of a file is the same however
  // its bytes are split between calls.
  void Add(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    total_ += bytes;
    if (pending_bytes_ > 0) {
      const std::size_t take = std::min(bytes, kBlock - pending_bytes_);
      std::memcpy(pending_.data() + pending_bytes_, p, take);
      pending_bytes_ += take;
      p += take;
      bytes -= take;
      if (pending_bytes_ < kBlock) return;
      Block(pending_.data());
      pending_bytes_ = 0;
    }
    for (; bytes >= kBlock; p += kBlock, bytes -= kBlock) Block(p);
    std::memcpy(pending_.data(), p, bytes);
    pending_bytes_ = bytes;
  }

  // The digest of `bytes` bytes taken at once.
  static std::uint64_t Of(const void* data, std::size_t bytes) {
    ContentDigest digest;
    digest.Add(data, bytes);
    return digest.Value();
  }

  // The digest of everything taken so far, its length included.
  std::uint64_t Value() const {
    std::uint64_t h = Mix(total_ ^ kPrime);
    for (const std::uint64_t lane : lanes_) h = Mix(h ^ lane);
    for (std::size_t i = 0; i < pending_bytes_; ++i) h = (h ^ pending_[i]) * kPrime;
    return Mix(h);
  }

 private:
  static constexpr std::size_t kBlock = 32;
  static constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;

  static std::uint64_t Mix(std::uint64_t h) {
    h *= kPrime;
    return h ^ (h >> 32);
  }

  void Block(const unsigned char* p) {
    for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + lane * 8, 8);
      lanes_[lane] = Mix(lanes_[lane] ^ word);
    }
  }

  std::array<std::uint64_t, 4> lanes_ = {1, 2, 3, 4};
  std::array<unsigned char, kBlock> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t total_ = 0;
};

// The hash of one record's bytes, wherever it lies.
inline std::uint64_t RecordHash(const void* record, std::size_t bytes) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  const auto mix = [](std::uint64_t h) {
    h *= kPrime;
    return h ^ (h >> 32);
  };
  const auto* p = static_cast<const unsigned char*>(record);
  std::uint64_t lanes[4] = {1, 2, 3, 4};
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i + lane * 8, 8);
      lanes[lane] = mix(lanes[lane] ^ word);
    }
  }
  std::uint64_t h = mix(bytes ^ kPrime);
  for (const std::uint64_t lane : lanes) h = mix(h ^ lane);
  for (; i < bytes; ++i) h = (h ^ p[i]) * kPrime;
  return mix(h);
}

// A record's hash keyed by its place `index` in its file: a record that
// moves is hashed once and placed again.
inline std::uint64_t PlacedHash(std::uint64_t record_hash, std::int64_t index) {
  std::uint64_t h = record_hash ^ (static_cast<std::uint64_t>(index) * 0xC2B2AE3D27D4EB4FULL);
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}

// The digest of one record at place `index` of its file. Summed over
// records (modulo 2^64) it gives a digest of any run of them that can be
// taken apart: the digest of the records after a place is that of the
// whole file less that of the records before it.
inline std::uint64_t RecordDigest(const void* record, std::size_t bytes, std::int64_t index) {
  return PlacedHash(RecordHash(record, bytes), index);
}

}  // namespace drovane
