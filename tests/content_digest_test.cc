// The digest the replacement journal keeps of each file: the same however
// a file's bytes reach it, and different for any change a restored or
// rewritten file shows (a byte, a bit, a length).
#include "base/content_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace drovane {
namespace {

std::uint64_t DigestOf(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
  ContentDigest digest;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    digest.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return digest.Value();
}

std::vector<std::uint8_t> Sample(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return bytes;
}

TEST(ContentDigest, IsTheSameHoweverTheBytesAreSplit) {
  for (const std::size_t size : {0, 1, 31, 32, 33, 1000, 4099}) {
    const std::vector<std::uint8_t> bytes = Sample(size);
    const std::uint64_t whole = DigestOf(bytes, bytes.size() + 1);
    for (const std::size_t piece : {1, 7, 32, 33, 100})
      EXPECT_EQ(DigestOf(bytes, piece), whole) << size << "/" << piece;
  }
}

TEST(ContentDigest, ChangesWithAnyBitAndWithTheLength) {
  const std::vector<std::uint8_t> bytes = Sample(300);
  const std::uint64_t original = DigestOf(bytes, 64);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (const std::uint8_t bit : {0x01, 0x80}) {
      std::vector<std::uint8_t> changed = bytes;
      changed[at] ^= bit;
      EXPECT_NE(DigestOf(changed, 64), original) << "byte " << at;
    }
  }
  // Zeros appended, as a file grown by empty records: another length.
  for (const std::size_t more : {1, 8, 32}) {
    std::vector<std::uint8_t> longer = bytes;
    longer.insert(longer.end(), more, 0);
    EXPECT_NE(DigestOf(longer, 64), original) << more;
  }
  EXPECT_NE(DigestOf(std::vector<std::uint8_t>(64, 0), 64), DigestOf(std::vector<std::uint8_t>(32, 0), 64));
}

}  // namespace
}  // namespace drovane
