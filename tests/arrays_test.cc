#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "arrays/large_bit_set.h"

namespace drovane {
namespace {

TEST(LargeBitSetTest, InitLimitsAndStatus) {
  struct Case {
    std::int64_t max;
    bool ok;
    int status;
  };
  const std::vector<Case> cases = {
      {0, true, 0},
      {1, true, 0},
      {LargeBitSet::kMaxBits, true, 0},
      {LargeBitSet::kMaxBits + 1, false, LargeBitSet::kTooLarge},
      {-1, false, LargeBitSet::kTooLarge},
  };
  for (const Case& c : cases) {
    LargeBitSet s;
    EXPECT_EQ(s.Init(c.max), c.ok) << c.max;
    EXPECT_EQ(s.InitStatus(), c.status) << c.max;
    EXPECT_EQ(s.IsLive(), c.ok) << c.max;
    if (c.ok) {
      EXPECT_EQ(s.Size(), c.max);
      // For a maximum of 0 this asks about bit -1, which must read as clear too.
      EXPECT_FALSE(s.BitIsSet(c.max - 1));
    }
  }
}

TEST(LargeBitSetTest, NegativeAndOutOfSizeNumbers) {
  LargeBitSet s;
  ASSERT_TRUE(s.Init(10));
  s.SetBit(-1);
  s.SetRange(-5, 3);  // entirely negative
  EXPECT_EQ(s.CountBelow(10), 0);
  EXPECT_FALSE(s.BitIsSet(-1));
  EXPECT_FALSE(s.BitIsSet(10));
  EXPECT_FALSE(s.BitIsSet(1'000'000));
  EXPECT_EQ(s.Size(), 10);
  // The range covers bits -2 to 1; the negative part is cut off and the rest is still set, without
  // moving to start at 0.
  s.SetRange(-2, 4);  // only bits 0 and 1 exist of it
  EXPECT_TRUE(s.BitIsSet(0));
  EXPECT_TRUE(s.BitIsSet(1));
  EXPECT_FALSE(s.BitIsSet(2));
}

TEST(LargeBitSetTest, SettingBeyondTheSizeGrowsWithNewBitsClear) {
  LargeBitSet s;
  ASSERT_TRUE(s.Init(0));
  s.SetBit(3);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_TRUE(s.BitIsSet(3));
  s.SetBit(200);
  EXPECT_EQ(s.Size(), 201);
  for (std::int64_t i = 0; i < 201; ++i) EXPECT_EQ(s.BitIsSet(i), i == 3 || i == 200) << i;
  s.SetRange(195, 20);
  EXPECT_EQ(s.Size(), 215);
  // Bits 195 to 214 make 20, bit 200 being among them already, and bit 3 makes 21.
  EXPECT_EQ(s.CountBelow(215), 21);
  // The set never grows past its limit; such a bit stays clear.
  s.SetBit(LargeBitSet::kMaxBits);
  EXPECT_EQ(s.Size(), 215);
  EXPECT_FALSE(s.BitIsSet(LargeBitSet::kMaxBits));
  // A range that crosses the limit is cut there, not refused: its first two bits are set and the
  // size stops at the limit.
  s.SetRange(LargeBitSet::kMaxBits - 2, 5);
  EXPECT_EQ(s.Size(), LargeBitSet::kMaxBits);
  EXPECT_TRUE(s.BitIsSet(LargeBitSet::kMaxBits - 1));
  EXPECT_FALSE(s.BitIsSet(LargeBitSet::kMaxBits));
}

TEST(LargeBitSetTest, ClearAllAndDone) {
  LargeBitSet s;
  ASSERT_TRUE(s.Init(130));
  s.SetRange(0, 130);
  EXPECT_EQ(s.CountBelow(130), 130);
  s.ClearAll();
  EXPECT_EQ(s.CountBelow(130), 0);
  EXPECT_EQ(s.Size(), 130);
  s.Done();
  EXPECT_FALSE(s.IsLive());
  // Setting a bit after Done must not bring the set back to life by growing it.
  s.SetBit(1);
  EXPECT_FALSE(s.BitIsSet(1));
  EXPECT_EQ(s.CountBelow(5), 0);
}

// Range operations and CountBelow against a plain vector of bools, on
// random ranges that start and end on and off word boundaries, with
// CountBelow asked between changes so its prefix counts must follow them.
TEST(LargeBitSetTest, RangesAndCountsMatchAPlainModel) {
  // The fixed seed repeats the same sequence on every run, so a failing round can be reproduced.
  std::mt19937 rng(12345);
  constexpr std::int64_t kBits = 1000;
  LargeBitSet s;
  ASSERT_TRUE(s.Init(kBits));
  std::vector<bool> model(kBits, false);
  auto model_count_below = [&](std::int64_t n) {
    std::int64_t c = 0;
    // The cap lets the model answer for kBits + 7, where the count is simply that of all set bits.
    for (std::int64_t i = 0; i < std::min(n, kBits); ++i) c += model[static_cast<std::size_t>(i)];
    return c;
  };
  std::uniform_int_distribution<std::int64_t> pos(0, kBits - 1), len(0, 140);
  for (int round = 0; round < 300; ++round) {
    const std::int64_t first = pos(rng);
    // Cut to end at kBits, so the set never grows and the model's indexes stay valid: first 950
    // with length 140 gives 50. A length of 0 is possible, and such a range must report no bit
    // set.
    const std::int64_t count = std::min(len(rng), kBits - first);
    bool model_any = false;
    for (std::int64_t i = first; i < first + count; ++i) model_any |= model[static_cast<std::size_t>(i)];
    // Asked before this round's change, so the answer depends on earlier rounds only.
    ASSERT_EQ(s.AnySetIn(first, count), model_any) << first << "+" << count;
    if (round % 3 == 0) {
      s.SetRange(first, count);
      for (std::int64_t i = first; i < first + count; ++i) model[static_cast<std::size_t>(i)] = true;
    } else {
      s.SetBit(first);
      model[static_cast<std::size_t>(first)] = true;
    }
    // The values on both sides of the first changed bit and at the range's end catch a prefix
    // count left stale by the change.
    for (const std::int64_t n : {std::int64_t{0}, first, first + 1, first + count, pos(rng), kBits, kBits + 7}) {
      ASSERT_EQ(s.CountBelow(n), model_count_below(n)) << "round " << round << " n " << n;
    }
  }
  for (std::int64_t i = 0; i < kBits; ++i) ASSERT_EQ(s.BitIsSet(i), model[static_cast<std::size_t>(i)]) << i;
}

// The searches of the text rebuilds, against a walk bit by bit: sizes on
// and off a word's edge, limits short of the size and beyond it (where
// every bit is clear), and a set that is not live.
TEST(LargeBitSetTest, NextSetAndNextClearMatchAWalk) {
  std::mt19937 rng(777);
  for (const std::int64_t bits :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{63}, std::int64_t{64}, std::int64_t{130}, std::int64_t{1000}}) {
    for (const double density : {0.0, 0.1, 0.9, 1.0}) {
      LargeBitSet s;
      ASSERT_TRUE(s.Init(bits));
      std::bernoulli_distribution set(density);
      for (std::int64_t i = 0; i < bits; ++i) {
        if (set(rng)) s.SetBit(i);
      }
      const auto walk = [&](std::int64_t from, std::int64_t limit, bool wanted) {
        for (std::int64_t i = from; i < limit; ++i) {
          if (s.BitIsSet(i) == wanted) return i;
        }
        return limit;
      };
      for (std::int64_t from = 0; from <= bits + 2; ++from) {
        for (const std::int64_t limit : {from, from + 1, from + 65, bits, bits + 70}) {
          ASSERT_EQ(s.NextSet(from, limit), walk(from, limit, true))
              << bits << " bits, from " << from << " to " << limit;
          ASSERT_EQ(s.NextClear(from, limit), walk(from, limit, false))
              << bits << " bits, from " << from << " to " << limit;
        }
      }
    }
  }
  LargeBitSet dead;
  EXPECT_EQ(dead.NextSet(3, 10), 10);
  EXPECT_EQ(dead.NextClear(3, 10), 3);
}

}  // namespace
}  // namespace drovane
