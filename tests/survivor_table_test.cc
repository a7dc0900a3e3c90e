#include "scan/survivor_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board_builder/base_files.h"
#include "platform/error_numbers.h"
#include "run/failure.h"
#include "scan/header_scan.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

// Fills the table anew with the survivors (old, new) in header order, as
// the scan leaves it: the new numbers are 1, 2, 3... when the pack
// renumbers, else the old ones.
void FillTable(SurvivorTable& table, const std::vector<std::pair<std::int16_t, std::int16_t>>& survivors) {
  table = SurvivorTable();
  bool renumbered = true;
  bool kept = true;
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    renumbered = renumbered && survivors[k].second == static_cast<std::int16_t>(k + 1);
    kept = kept && survivors[k].second == survivors[k].first;
  }
  ASSERT_TRUE(renumbered || kept) << "new numbers that no pack gives";
  table.Renumber(renumbered);
  for (const auto& survivor : survivors) {
    Survivor s;
    s.old_num = survivor.first;
    table.Add(s);
  }
  for (std::size_t k = 0; k < survivors.size(); ++k) ASSERT_EQ(table.NewNum(k), survivors[k].second) << k;
}

struct TranslateCase {
  std::int32_t old_num;
  bool reply_link;
  std::int32_t expected;
};

void ExpectTranslations(const SurvivorTable& table, const std::vector<TranslateCase>& cases) {
  for (const TranslateCase& c : cases) {
    EXPECT_EQ(TranslateMsgNum(table, c.old_num, c.reply_link), c.expected)
        << "old " << c.old_num << (c.reply_link ? " as a reply link" : " as a last-read number");
  }
}

class TranslateTest : public ::testing::Test {
 protected:
  void FillTable(const std::vector<std::pair<std::int16_t, std::int16_t>>& survivors) {
    drovane::FillTable(table_, survivors);
  }
  void ExpectTranslations(const std::vector<TranslateCase>& cases) { drovane::ExpectTranslations(table_, cases); }

  SurvivorTable table_;
};

TEST_F(TranslateTest, RenumberedSurvivors) {
  FillTable({{100, 1}, {105, 2}, {110, 3}});
  ExpectTranslations({
      {105, false, 2},
      {103, false, 1},
      {110, false, 3},
      {99, false, 0},
      {500, false, 3},
      {100, false, 1},
      {0, false, 0},
      {105, true, 2},
      {100, true, 1},
      {110, true, 3},
      {103, true, 0},
      {99, true, 0},
      {500, true, 0},
      {0, true, 0},
      {-1, true, 0},
      {-1, false, 0},
  });
  // Asked again in another order: no answer depends on an earlier call.
  ExpectTranslations({{103, true, 0}, {103, false, 1}, {105, true, 2}, {-1, true, 0}, {105, false, 2}});
}

TEST_F(TranslateTest, HeaderFileOutOfOrder) {
  FillTable({{110, 1}, {100, 2}, {105, 3}, {90, 4}});
  ExpectTranslations({
      {105, true, 3},
      {90, true, 4},
      {110, true, 1},
      {95, true, 0},
      {105, false, 3},
      {103, false, 2},
      {95, false, 4},
      {89, false, 0},
      {120, false, 1},
      {109, false, 3},
      {100, false, 2},
  });
}

TEST_F(TranslateTest, FirstInHeaderOrderWinsATie) {
  FillTable({{100, 1}, {200, 2}, {100, 3}, {150, 4}});
  ExpectTranslations({{100, true, 1}, {100, false, 1}, {120, false, 1}, {150, false, 4}, {199, false, 4}});
}

TEST_F(TranslateTest, OldNumbersComparedSignExtended) {
  // A header numbered -5 (stored 0xFFFB): reply links carry it
  // sign-extended, last-read numbers come zero-extended as 65531.
  FillTable({{-5, 1}, {7, 2}, {32767, 3}});
  ExpectTranslations({{-5, true, 1},
                      {-6, false, 0},
                      {-5, false, 1},
                      {3, false, 1},
                      {65531, true, 0},
                      {65531, false, 3},
                      {40000, false, 3},
                      {8, false, 2}});
}

TEST_F(TranslateTest, WithoutRenumberingEverySurvivorKeepsItsNumber) {
  FillTable({{3, 3}, {8, 8}, {20, 20}});
  ExpectTranslations({{3, true, 3}, {8, true, 8}, {20, true, 20}, {9, true, 0}, {9, false, 8}, {2, false, 0}});
}

TEST_F(TranslateTest, EmptyAndSingleEntryTables) {
  FillTable({});
  ExpectTranslations({{0, true, 0}, {1, true, 0}, {1, false, 0}, {30000, false, 0}, {-1, true, 0}});
  FillTable({{42, 1}});
  ExpectTranslations({{42, true, 1}, {41, true, 0}, {43, true, 0}, {41, false, 0}, {43, false, 1}});
}

// Held to the rule as it reads, by a linear walk over the survivors in
// header order, on random tables with ties, negative numbers and both ends
// of the 16-bit range, and asked numbers beyond it.
std::int32_t TranslatedByWalking(const std::vector<std::pair<std::int16_t, std::int16_t>>& survivors,
                                 std::int32_t old_num, bool reply_link) {
  if (old_num == 0) return 0;
  const std::pair<std::int16_t, std::int16_t>* best = nullptr;
  for (const auto& s : survivors) {
    if (reply_link ? s.first == old_num : s.first <= old_num && (best == nullptr || s.first > best->first)) {
      if (best == nullptr || s.first != best->first) best = &s;
      if (reply_link) break;
    }
  }
  return best == nullptr ? 0 : best->second;
}

TEST_F(TranslateTest, AgreesWithTheRuleOnRandomTables) {
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    const bool spread = round % 2 == 0;
    std::uniform_int_distribution<int> number(spread ? -32768 : -3, spread ? 32767 : 40);
    std::vector<std::pair<std::int16_t, std::int16_t>> survivors(static_cast<std::size_t>(random() % 60));
    std::int16_t next_new = 1;
    for (auto& s : survivors) s = {static_cast<std::int16_t>(number(random)), next_new++};
    if (round % 5 == 0) survivors.push_back({32767, next_new++});
    if (round % 7 == 0) survivors.push_back({-32768, next_new++});
    FillTable(survivors);
    std::vector<std::int32_t> asked = {0, 1, -1, 32767, 32768, -32768, -32769, 65535, 70000, -70000};
    for (const auto& s : survivors) asked.insert(asked.end(), {s.first - 1, s.first + 0, s.first + 1});
    for (int i = 0; i < 50; ++i) asked.push_back(number(random));
    for (const std::int32_t old_num : asked) {
      for (const bool reply_link : {false, true}) {
        ASSERT_EQ(TranslateMsgNum(table_, old_num, reply_link), TranslatedByWalking(survivors, old_num, reply_link))
            << "round " << round << ", old " << old_num << (reply_link ? " as a reply link" : " as a last-read number");
      }
    }
  }
}

TEST_F(TranslateTest, TranslationFollowsANewlyFilledTable) {
  FillTable({{10, 1}, {20, 2}});
  EXPECT_EQ(TranslateMsgNum(table_, 20, true), 2);
  FillTable({{20, 20}, {30, 30}});  // resets the order itself
  ExpectTranslations({{20, true, 20}, {10, true, 0}, {25, false, 20}});
}

// CreateSurvivorTable makes room for the survivors of MSGHDR.BBS; its
// failures raise.
class InitNewArrayTest : public scantest::BaseDirTest {};

TEST_F(InitNewArrayTest, RoomForEveryHeader) {
  struct Case {
    std::size_t headers;
    std::size_t room;
  };
  for (const Case& c : {Case{0, 0}, Case{3, 3}, Case{25, 25}}) {
    std::vector<HdrRecord> hdrs;
    for (std::size_t i = 0; i < c.headers; ++i)
      hdrs.push_back(scantest::MakeHdr(static_cast<std::int16_t>(i + 1), 1, 0, 1));
    fixture::WriteRecords(Base(names::kMsgHdr), hdrs);
    const SurvivorTable table = CreateSurvivorTable(run_, pack_.decisions.sharing);
    EXPECT_GE(table.Capacity(), c.room) << c.headers;
    EXPECT_TRUE(table.Empty());
  }
  EXPECT_EQ(TakeCapturedOutput(), "");
}

// No pack keeps more survivors than kMaxSurvivors, so a larger header file
// gets no larger table: the scan counts on past them and fails.
TEST_F(InitNewArrayTest, NoLargerThanTheSurvivorsAPackMayKeep) {
  for (const std::int64_t headers : {kMaxSurvivors, kMaxSurvivors + 1, kMaxSurvivors + 2, 3 * kMaxSurvivors}) {
    const std::vector<HdrRecord> hdrs(static_cast<std::size_t>(headers), scantest::MakeHdr(1, 1, 0, 1));
    fixture::WriteRecords(Base(names::kMsgHdr), hdrs);
    const SurvivorTable table = CreateSurvivorTable(run_, pack_.decisions.sharing);
    EXPECT_EQ(table.Capacity(), static_cast<std::size_t>(std::min(headers, kMaxSurvivors))) << headers;
  }
  EXPECT_EQ(TakeCapturedOutput(), "");
}

TEST_F(InitNewArrayTest, MissingHeaderFileRaisesTheOpenError) {
  try {
    CreateSurvivorTable(run_, pack_.decisions.sharing);
    FAIL() << "no failure raised";
  } catch (const RunFailure& f) {
    EXPECT_EQ(f.Code(), err::kFileNotFound);
    EXPECT_EQ(f.Where().module, 0x0304);
  }
  // The line goes to the screen, never to standard output.
  EXPECT_EQ(TakeCapturedOutput(), "");
}

TEST_F(InitNewArrayTest, ATableTooLargeForItsCountFailsWithMemoryError) {
  // A sparse header file of more records than the table can number.
  const std::uintmax_t records = static_cast<std::uintmax_t>(std::numeric_limits<std::int32_t>::max());
  { std::ofstream touch(Base(names::kMsgHdr), std::ios::binary); }
  std::error_code ec;
  std::filesystem::resize_file(Base(names::kMsgHdr), records * kHdrSize, ec);
  if (ec) GTEST_SKIP() << "no sparse file of that size here: " << ec.message();
  try {
    CreateSurvivorTable(run_, pack_.decisions.sharing);
    FAIL() << "no failure raised";
  } catch (const RunFailure& f) {
    EXPECT_EQ(f.Code(), err::kOutOfMemory);
  }
  EXPECT_EQ(TakeCapturedOutput(), "Unable to init main array\r\n");
}

}  // namespace
}  // namespace drovane
