// The digest the replacement journal keeps of each file: the same however
// a file's bytes reach it, and different for any change a restored or
// rewritten file shows (a byte, a bit, a length). And the record digests
// of the write-in-place pack's progress record.
#include "base/content_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The digest a write-in-place pack keeps of a run of records: the sum of
// each record's hash at its place, so that the part of a file the pack has
// not read is told by the whole less what it read; a record changed in any
// bit, or two records that change places, show.
TEST(RecordDigest, SumsOverPlacesAndSeesAnyChange) {
  constexpr std::size_t kSize = 187;  // a header record: not a multiple of the hash's block
  const std::vector<std::uint8_t> bytes = Sample(kSize * 6);
  const auto sum = [&](const std::vector<std::uint8_t>& b, std::int64_t first, std::int64_t last) {
    std::uint64_t s = 0;
    for (std::int64_t i = first; i < last; ++i) s += RecordDigest(b.data() + i * kSize, kSize, i);
    return s;
  };
  const std::uint64_t whole = sum(bytes, 0, 6);
  for (std::int64_t at = 0; at <= 6; ++at) EXPECT_EQ(sum(bytes, at, 6), whole - sum(bytes, 0, at)) << at;
  for (std::size_t at = 0; at < kSize; ++at) {
    std::vector<std::uint8_t> changed = bytes;
    changed[kSize * 2 + at] ^= 0x04;
    EXPECT_NE(sum(changed, 0, 6), whole) << "byte " << at;
  }
  std::vector<std::uint8_t> swapped = bytes;
  std::swap_ranges(swapped.begin(), swapped.begin() + kSize, swapped.begin() + kSize);
  EXPECT_NE(sum(swapped, 0, 6), whole);
  // The same record at another place hashes differently, the record's own
  // hash alike.
  EXPECT_NE(RecordDigest(bytes.data(), kSize, 0), RecordDigest(bytes.data(), kSize, 1));
  EXPECT_EQ(RecordDigest(bytes.data(), kSize, 3), PlacedHash(RecordHash(bytes.data(), kSize), 3));
}

}  // namespace
}  // namespace drovane
