// A digest of a file's content, to tell whether a file still holds what a
// record says it held: a copy put back, a file written since. Not for
// defence against anyone who crafts bytes, only against accident. It reads
// eight bytes a step in four independent lanes, so that digesting a base
// costs a small part of reading it.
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

// The hash of one record at place `index` of its file. Summed over
// records (modulo 2^64) it gives a digest of any run of them that can be
// taken apart: the digest of the records after a place is that of the
// whole file less that of the records before it.
inline std::uint64_t RecordDigest(const void* record, std::size_t bytes, std::int64_t index) {
  ContentDigest digest;
  const auto place = static_cast<std::uint64_t>(index);
  digest.Add(&place, sizeof place);
  digest.Add(record, bytes);
  return digest.Value();
}

}  // namespace drovane
