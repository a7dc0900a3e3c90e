#include "scan/purge_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board_builder/base_files.h"
#include "platform/error_numbers.h"
#include "run/checked_file.h"
#include "run/failure.h"
#include "support/scan_fixture.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

// Ages are expected in whole days although the hour is set to 10, so the time of day must not
// enter the count.
platform::DateTime Day(int year, int month, int day) {
  platform::DateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = 10;
  return t;
}

// The record is zeroed first so that the bytes behind a short text have a known value, whatever
// Assign leaves there. Text longer than 8 characters is cut, which the "03-15-2024" case below
// relies on.
LenString<8> Date(std::string_view text) {
  LenString<8> d;
  std::memset(&d, 0, sizeof d);
  d.Assign(text);
  return d;
}

TEST(DayNumberTest, ValidDatesAndTheirLimits) {
  struct Case {
    int y, m, d;
    bool valid;
  };
  // The pairs sit on both sides of each limit: 1599 and 1600, 3999 and 4000, day 0 and day 32,
  // month 0 and month 13. The February rows cover the century rule: 1900 and 2100 are divisible by
  // 100 but not by 400 and have no 29th, while 1600 and 2000 have one.
  const std::vector<Case> cases = {
      {1600, 1, 1, true},   {1599, 12, 31, false}, {3999, 12, 31, true}, {4000, 1, 1, false},  {2024, 2, 29, true},
      {2023, 2, 29, false}, {2000, 2, 29, true},   {1900, 2, 29, false}, {1600, 2, 29, true},  {2100, 2, 29, false},
      {2024, 4, 31, false}, {2024, 4, 30, true},   {2024, 0, 10, false}, {2024, 13, 1, false}, {2024, 1, 0, false},
      {2024, 1, 32, false}, {2024, 12, 31, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNumber(c.y, c.m, c.d).has_value(), c.valid) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Every valid day, checked against the standard library's calendar: the
// day numbers must be one continuous count.
TEST(DayNumberTest, OneContinuousCountOverTheWholeRange) {
  using namespace std::chrono;
  const sys_days origin = year{1600} / January / 1;
  // Later numbers are compared relative to this one, so the test does not fix which number the
  // first day gets. The dereference needs a valid result for 1600-01-01, the lowest date accepted.
  const std::int32_t origin_number = *DayNumber(1600, 1, 1);
  for (sys_days d = origin; d <= sys_days{year{3999} / December / 31}; d += days{1}) {
    const year_month_day ymd{d};
    // The chrono month and day convert explicitly to unsigned only, hence the double cast to the
    // int parameters.
    const auto n = DayNumber(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                             static_cast<int>(static_cast<unsigned>(ymd.day())));
    // ASSERT stops at the first bad day. The range holds 2400 years, or 876582 days, and one slip
    // in the count would otherwise be reported for every day after it.
    ASSERT_TRUE(n.has_value()) << static_cast<int>(ymd.year());
    ASSERT_EQ(*n - origin_number, (d - origin).count()) << static_cast<int>(ymd.year());
  }
}

TEST(MessageAgeTest, DatesAgainstTodayMarch15th2024) {
  const platform::DateTime today = Day(2024, 3, 15);
  struct Case {
    const char* date;
    std::optional<std::uint16_t> age;
  };
  // An empty optional stands for a date that gives no age. Text under 8 characters is not parsed
  // at all: it counts as the first of today's month, so on March 15th the age is 15 - 1 = 14, even
  // for an empty text. For full texts the fields are taken by position, which is why a sign or a
  // second dash inside a field makes the date invalid.
  const std::vector<Case> cases = {
      {"03-15-24", 0},
      {"02-14-24", 30},  // across the leap day
      {"02-13-24", 31},
      {"03-16-24", 1},      // the future has an age too
      {"03-15-80", 16071},  // 80 is the first year of the 1900s
      {"12-31-79", 20379},  // 79 is 2079
      {"01-01-00", 8840},   // 2000
      {"3-1-24", 14},       // 6 characters: first day of this month
      {"03-1-24", 14},      // 7 characters
      {"", 14},
      {"03-15-2024", 1461},  // cut to 8 characters: "03-15-20"
      {" 3-15-24", 0},       // blanks inside a field are skipped
      {"03- 1-24", 14},
      {"02-29-24", 15},
      {"02-29-23", std::nullopt},
      {"02-30-24", std::nullopt},
      {"13-01-24", std::nullopt},
      {"00-10-24", std::nullopt},
      {"03-00-24", std::nullopt},
      {"  -15-24", std::nullopt},  // a field of blanks only is empty
      {"+3-15-24", std::nullopt},  // a sign is not a digit
      {"03--1-24", std::nullopt},
      {"ab-cd-ef", std::nullopt},
      {"03/15/24", 0},  // the separators are not looked at
  };
  for (const Case& c : cases) {
    const auto got = MessageAge(Date(c.date), today);
    EXPECT_EQ(got, c.age) << '"' << c.date << '"';
  }
}

TEST(MessageAgeTest, EdgesOfTheCount) {
  // An age above 65535 days is counted as 65535.
  EXPECT_EQ(MessageAge(Date("01-01-80"), Day(3999, 12, 31)), 65535);
  // A short date on the first of the month is today.
  EXPECT_EQ(MessageAge(Date("1-1-24"), Day(2024, 7, 1)), 0);
  // A length byte above the field's size counts as 8 characters.
  LenString<8> damaged = Date("03-14-24");
  // The length byte is written directly because Assign would not produce such a value. The eight
  // characters still read "03-14-24", one day before the given date.
  damaged.len = 200;
  EXPECT_EQ(MessageAge(damaged, Day(2024, 3, 15)), 1);
}

// The rules over one board, the settings and counts set directly.
class ApplyPurgeRulesTest : public ::testing::Test {
 protected:
  static constexpr std::uint8_t kBoard = 7;
  void Configure(std::uint16_t keep, std::uint16_t kill_rcvd, std::uint16_t kill_old, std::int16_t count) {
    purge_.boards[kBoard].KeepCnt = keep;
    purge_.boards[kBoard].KillRcvd = kill_rcvd;
    purge_.boards[kBoard].KillOld = kill_old;
    purge_.counts.ActiveMsgs[kBoard - 1] = count;
  }
  std::int16_t Count() const { return purge_.counts.ActiveMsgs[kBoard - 1]; }
  DropReason Apply(HdrRecord& h) { return ApplyPurgeRules(purge_, h, RuleDayOf(today_)); }
  bool Dropped(HdrRecord& h) { return Apply(h) != DropReason::kKept; }

  PurgeTables purge_;
  const platform::DateTime today_ = Day(2024, 3, 15);
};

TEST_F(ApplyPurgeRulesTest, AgeRulesAtTheirBoundaries) {
  struct Case {
    const char* what;
    std::uint16_t kill_rcvd, kill_old;
    const char* date;  // "02-14-24" is 30 days old, "02-13-24" 31
    bool received;
    DropReason reason;
  };
  const std::vector<Case> cases = {
      {"old rule, 30 days", 0, 30, "02-14-24", false, DropReason::kKept},
      {"old rule, 31 days", 0, 30, "02-13-24", false, DropReason::kAge},
      {"received rule, 30 days", 30, 0, "02-14-24", true, DropReason::kKept},
      {"received rule, 31 days", 30, 0, "02-13-24", true, DropReason::kReceivedAge},
      {"received rule, not received", 30, 0, "01-01-90", false, DropReason::kKept},
      {"both rules drop it", 30, 30, "02-13-24", true, DropReason::kAge},
      {"received rule only drops it", 30, 60, "02-13-24", true, DropReason::kReceivedAge},
      {"invalid date never ages", 1, 1, "02-30-24", true, DropReason::kKept},
      {"future date ages too", 0, 30, "04-15-24", false, DropReason::kAge},
      {"short date: day of month less one", 0, 13, "3-1-24", false, DropReason::kAge},
      {"short date within the limit", 0, 14, "3-1-24", false, DropReason::kKept},
      {"rules off", 0, 0, "01-01-90", true, DropReason::kKept},
  };
  for (const Case& c : cases) {
    Configure(0, c.kill_rcvd, c.kill_old, 10);
    HdrRecord h = scantest::MakeHdr(1, kBoard, 0, 1, c.date, c.received ? kAttrReceived : 0);
    const HdrRecord before = h;
    const bool dropped = c.reason != DropReason::kKept;
    EXPECT_EQ(Apply(h), c.reason) << c.what;
    EXPECT_EQ(h.IsDeleted(), dropped) << c.what;
    EXPECT_EQ(Count(), dropped ? 9 : 10) << c.what << ": a dropped message lowers the count once";
    h.MsgAttr = before.MsgAttr;
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0) << c.what << ": only the deleted bit may change";
  }
}

TEST_F(ApplyPurgeRulesTest, KeepCountDropsTheFirstMessagesInFileOrder) {
  Configure(5, 0, 0, 8);
  std::vector<DropReason> reasons;
  for (int i = 0; i < 8; ++i) {
    HdrRecord h = scantest::MakeHdr(static_cast<std::int16_t>(i + 1), kBoard, 0, 1, "03-15-24");
    reasons.push_back(Apply(h));
    EXPECT_EQ(h.IsDeleted(), reasons.back() != DropReason::kKept);
  }
  const DropReason c = DropReason::kCount, k = DropReason::kKept;
  EXPECT_EQ(reasons, (std::vector<DropReason>{c, c, c, k, k, k, k, k}));
  EXPECT_EQ(Count(), 5);
}

TEST_F(ApplyPurgeRulesTest, AgeDropsCountTowardsTheKeepCount) {
  // Eight messages, the first two old, KeepCnt 5: the age rule takes the
  // two and lowers the count to 6, so the count rule takes only one more.
  Configure(5, 0, 30, 8);
  const std::vector<const char*> dates = {"01-01-24", "01-01-24", "03-10-24", "03-10-24",
                                          "03-10-24", "03-10-24", "03-10-24", "03-10-24"};
  std::vector<DropReason> reasons;
  for (const char* date : dates) {
    HdrRecord h = scantest::MakeHdr(1, kBoard, 0, 1, date);
    reasons.push_back(Apply(h));
  }
  const DropReason a = DropReason::kAge, c = DropReason::kCount, k = DropReason::kKept;
  EXPECT_EQ(reasons, (std::vector<DropReason>{a, a, c, k, k, k, k, k}));
  EXPECT_EQ(Count(), 5);
}

TEST_F(ApplyPurgeRulesTest, KeepCountStillAppliesToADateWithoutAge) {
  Configure(1, 5, 5, 2);
  HdrRecord h = scantest::MakeHdr(1, kBoard, 0, 1, "99-99-99", kAttrReceived);
  EXPECT_EQ(Apply(h), DropReason::kCount);
  EXPECT_EQ(Count(), 1);
}

TEST_F(ApplyPurgeRulesTest, CountAtOrBelowTheLimitDropsNothing) {
  for (const std::int16_t count : {std::int16_t{5}, std::int16_t{4}, std::int16_t{0}, std::int16_t{-3}}) {
    Configure(5, 0, 0, count);
    HdrRecord h = scantest::MakeHdr(1, kBoard, 0, 1);
    EXPECT_FALSE(Dropped(h)) << count;
    EXPECT_FALSE(h.IsDeleted()) << count;
    EXPECT_EQ(Count(), count);
  }
}

TEST_F(ApplyPurgeRulesTest, BoardZeroIsMarkedWithoutACount) {
  for (int b = 0; b < kBoardCount; ++b) purge_.counts.ActiveMsgs[b] = 3;
  HdrRecord h = scantest::MakeHdr(1, 0, 0, 1);
  EXPECT_EQ(Apply(h), DropReason::kBadBoard);
  EXPECT_TRUE(h.IsDeleted());
  for (int b = 0; b < kBoardCount; ++b) EXPECT_EQ(purge_.counts.ActiveMsgs[b], 3) << b;
}

TEST_F(ApplyPurgeRulesTest, ABoardAboveTheLastIsLeftToTheBoardTest) {
  HdrRecord h = scantest::MakeHdr(1, kBoardCount + 1, 0, 1, "01-01-90");
  const HdrRecord before = h;
  EXPECT_EQ(Apply(h), DropReason::kKept);
  EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
}

// Loading MSGCFG.DAT and MSGINFO.BBS from a directory.
class LoadPurgeSettingsTest : public scantest::BaseDirTest {
 protected:
  void Load() {
    CheckedFile cfg, info;
    OpenPurgeFiles(pack_.run, pack_.decisions.sharing, cfg, info, names::kMsgCfg);
    LoadPurgeSettings(purge_, cfg, info);
  }
  InfoRecord SomeInfo() const {
    InfoRecord r{};
    r.LowMsg = 1;
    r.HighMsg = 90;
    r.TotalActive = 60;
    for (int b = 0; b < kBoardCount; ++b) r.ActiveMsgs[b] = static_cast<std::int16_t>(b * 3 - 7);
    return r;
  }

  PurgeTables purge_;
};

TEST_F(LoadPurgeSettingsTest, ShortConfigLeavesLaterBoardsWithoutRules) {
  fixture::WriteRecords(Base(names::kMsgCfg), std::vector<BoardRecord>{scantest::MakeBoard("General", 100, 14, 60),
                                                                       scantest::MakeBoard("Local", 0, 0, 0),
                                                                       scantest::MakeBoard("Files", 50, 7, 30)});
  const InfoRecord info = SomeInfo();
  fixture::WriteRecords(Base(names::kMsgInfo), std::vector<InfoRecord>{info});
  purge_.boards[150].KillOld = 9;  // left over from an earlier load
  Load();
  EXPECT_EQ(purge_.boards[1].Name.View(), "General");
  EXPECT_EQ((std::vector<int>{purge_.boards[1].KeepCnt, purge_.boards[1].KillRcvd, purge_.boards[1].KillOld}),
            (std::vector<int>{100, 14, 60}));
  EXPECT_EQ((std::vector<int>{purge_.boards[3].KeepCnt, purge_.boards[3].KillRcvd, purge_.boards[3].KillOld}),
            (std::vector<int>{50, 7, 30}));
  for (int b = 4; b <= kBoardCount; ++b) {
    const BRecord& s = purge_.boards[static_cast<std::size_t>(b)];
    ASSERT_EQ(s.KeepCnt + s.KillRcvd + s.KillOld, 0) << "board " << b;
    ASSERT_EQ(s.Name.Length(), 0u) << "board " << b;
  }
  EXPECT_EQ(std::memcmp(&purge_.counts, &info, sizeof info), 0);
  EXPECT_EQ(TakeCapturedOutput(), "\xFE Scanning    - MsgCfg.Dat\r\n");
}

TEST_F(LoadPurgeSettingsTest, FullConfigAndEmptyInfo) {
  std::vector<BoardRecord> boards;
  for (int b = 1; b <= kBoardCount + 3; ++b)
    boards.push_back(scantest::MakeBoard("B" + std::to_string(b), static_cast<std::uint16_t>(b), 0, 0));
  fixture::WriteRecords(Base(names::kMsgCfg), boards);
  fixture::WriteRecords(Base(names::kMsgInfo), std::vector<InfoRecord>{});
  purge_.counts.TotalActive = 5;
  Load();
  for (int b = 1; b <= kBoardCount; ++b) ASSERT_EQ(purge_.boards[static_cast<std::size_t>(b)].KeepCnt, b);
  EXPECT_EQ(purge_.boards[kBoardCount].Name.View(), "B200");
  EXPECT_EQ(purge_.counts.TotalActive, 0) << "no record: every count 0";
}

TEST_F(LoadPurgeSettingsTest, MissingFilesRaiseTheOpenError) {
  for (const char* present : {names::kMsgInfo, names::kMsgCfg}) {
    // Both files are removed on each pass, since the one written in the first pass would otherwise
    // still be there in the second. Removing a file that does not exist is no error here.
    std::filesystem::remove(Base(names::kMsgCfg));
    std::filesystem::remove(Base(names::kMsgInfo));
    fixture::WriteRecords(Base(present), std::vector<std::uint8_t>(kInfoSize, 0));
    try {
      Load();
      FAIL() << "no failure with only " << present;
    } catch (const RunFailure& f) {
      EXPECT_EQ(f.Code(), err::kFileNotFound) << "only " << present;
      // The same code and module are expected whichever of the two files is absent.
      EXPECT_EQ(f.Where().module, 0x0302);
    }
  }
}

}  // namespace
}  // namespace drovane
