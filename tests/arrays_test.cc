#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "arrays/huge_array.h"
#include "arrays/large_bit_set.h"

namespace drovane {
namespace {

using Element = std::array<std::uint8_t, 6>;

TEST(HugeArrayTest, StartsZeroAndKeepsWhatIsStored) {
  HugeArray a;
  ASSERT_TRUE(a.Init(5, sizeof(Element)));
  EXPECT_TRUE(a.IsLive());
  EXPECT_EQ(a.TotalElements(), 5);
  for (std::int32_t i = 0; i < 5; ++i) {
    Element e{9, 9, 9, 9, 9, 9};
    a.Fetch(i, e.data());
    EXPECT_EQ(e, Element{}) << i;
  }
  a.Store(0, Element{1, 2, 3, 4, 5, 6}.data());
  a.Store(4, Element{6, 5, 4, 3, 2, 1}.data());
  Element first{}, last{};
  a.Fetch(0, first.data());
  a.Fetch(4, last.data());
  EXPECT_EQ(first, (Element{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(last, (Element{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(a.TakeLastError(), 0);
}

TEST(HugeArrayTest, AccessOutsideTheElementsChangesNothingAndIsReportedOnce) {
  HugeArray a;
  ASSERT_TRUE(a.Init(3, sizeof(Element)));
  for (const std::int32_t bad : {-1, 3, 1000}) {
    a.Store(bad, Element{7, 7, 7, 7, 7, 7}.data());
    EXPECT_EQ(a.TakeLastError(), HugeArray::kBadElement) << bad;
    EXPECT_EQ(a.TakeLastError(), 0) << "the error is reset when read";
    Element e{1, 1, 1, 1, 1, 1};
    a.Fetch(bad, e.data());
    EXPECT_EQ(e, (Element{1, 1, 1, 1, 1, 1})) << "value left as it was";
    EXPECT_EQ(a.TakeLastError(), HugeArray::kBadElement);
  }
  for (std::int32_t i = 0; i < 3; ++i) {
    Element e{};
    a.Fetch(i, e.data());
    EXPECT_EQ(e, Element{}) << "a failed store landed in element " << i;
  }
}

TEST(HugeArrayTest, FillSetsEveryElement) {
  HugeArray a;
  ASSERT_TRUE(a.Init(4, sizeof(Element)));
  a.Store(2, Element{1, 2, 3, 4, 5, 6}.data());
  const Element fill{0xAA, 0, 0xBB, 0, 0xCC, 0};
  a.Fill(fill.data());
  for (std::int32_t i = 0; i < 4; ++i) {
    Element e{};
    a.Fetch(i, e.data());
    EXPECT_EQ(e, fill) << i;
  }
}

TEST(HugeArrayTest, RefusesEmptyShapesAndIsDeadAfterDone) {
  HugeArray a;
  EXPECT_FALSE(a.Init(0, 6));
  EXPECT_FALSE(a.Init(-5, 6));
  EXPECT_FALSE(a.Init(5, 0));
  EXPECT_FALSE(a.IsLive());
  ASSERT_TRUE(a.Init(2, 6));
  a.Done();
  EXPECT_FALSE(a.IsLive());
  EXPECT_EQ(a.TotalElements(), 0);
  Element e{3, 3, 3, 3, 3, 3};
  a.Fetch(0, e.data());
  EXPECT_EQ(e, (Element{3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(a.TakeLastError(), HugeArray::kBadElement);
}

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
  EXPECT_EQ(s.CountBelow(215), 21);
  // The set never grows past its limit; such a bit stays clear.
  s.SetBit(LargeBitSet::kMaxBits);
  EXPECT_EQ(s.Size(), 215);
  EXPECT_FALSE(s.BitIsSet(LargeBitSet::kMaxBits));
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
  s.SetBit(1);
  EXPECT_FALSE(s.BitIsSet(1));
  EXPECT_EQ(s.CountBelow(5), 0);
}

// Range operations and CountBelow against a plain vector of bools, on
// random ranges that start and end on and off word boundaries, with
// CountBelow asked between changes so its prefix counts must follow them.
TEST(LargeBitSetTest, RangesAndCountsMatchAPlainModel) {
  std::mt19937 rng(12345);
  constexpr std::int64_t kBits = 1000;
  LargeBitSet s;
  ASSERT_TRUE(s.Init(kBits));
  std::vector<bool> model(kBits, false);
  auto model_count_below = [&](std::int64_t n) {
    std::int64_t c = 0;
    for (std::int64_t i = 0; i < std::min(n, kBits); ++i) c += model[static_cast<std::size_t>(i)];
    return c;
  };
  std::uniform_int_distribution<std::int64_t> pos(0, kBits - 1), len(0, 140);
  for (int round = 0; round < 300; ++round) {
    const std::int64_t first = pos(rng);
    const std::int64_t count = std::min(len(rng), kBits - first);
    bool model_any = false;
    for (std::int64_t i = first; i < first + count; ++i) model_any |= model[static_cast<std::size_t>(i)];
    ASSERT_EQ(s.AnySetIn(first, count), model_any) << first << "+" << count;
    if (round % 3 == 0) {
      s.SetRange(first, count);
      for (std::int64_t i = first; i < first + count; ++i) model[static_cast<std::size_t>(i)] = true;
    } else {
      s.SetBit(first);
      model[static_cast<std::size_t>(first)] = true;
    }
    for (const std::int64_t n : {std::int64_t{0}, first, first + 1, first + count, pos(rng), kBits, kBits + 7}) {
      ASSERT_EQ(s.CountBelow(n), model_count_below(n)) << "round " << round << " n " << n;
    }
  }
  for (std::int64_t i = 0; i < kBits; ++i) ASSERT_EQ(s.BitIsSet(i), model[static_cast<std::size_t>(i)]) << i;
}

}  // namespace
}  // namespace drovane
