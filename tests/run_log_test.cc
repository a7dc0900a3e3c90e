// The number formats of the console, the log and the exit report.
#include "run/run_log.h"

#include <gtest/gtest.h>

#include "driver/exit_handler.h"
#include "run/error_texts.h"

namespace drovane {
namespace {

TEST(TwoDigits, PadsOneDigit) {
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(59), "59");
  EXPECT_EQ(TwoDigits(100), "100");
}

TEST(LogLine, PrefixCountsTheYearFrom1900) {
  // The fields go in as year, month, day, hour, minute, second but print month first. The year is
  // the count since 1900, so 2024 gives 124 and takes three digits.
  EXPECT_EQ(LogLinePrefix({2024, 3, 5, 9, 4, 7}), "> 03/05/124 09:04:07  ");
  EXPECT_EQ(LogLinePrefix({1994, 12, 31, 23, 59, 0}), "> 12/31/94 23:59:00  ");
  EXPECT_EQ(LogLinePrefix({2000, 1, 1, 0, 0, 0}), "> 01/01/100 00:00:00  ");
}

TEST(RunTime, FormatsMinutesAndHundredths) {
  struct Case {
    double elapsed;
    const char* text;
  };
  // Whole minutes are split off and the rest is cut, not rounded, to hundredths: 125.5 is 2 * 60 +
  // 5.50, and 59.999 stays 59.99. Minutes never carry into hours, so 90000 gives 1500.
  const Case cases[] = {
      {125.5, "RunTime: 2 Min(s) 5.50 Secs"},      {0.37, "RunTime: 0 Min(s) 0.37 Secs"},
      {20.0, "RunTime: 0 Min(s) 20.00 Secs"},      {1805.0, "RunTime: 30 Min(s) 5.00 Secs"},
      {59.999, "RunTime: 0 Min(s) 59.99 Secs"},    {60.0, "RunTime: 1 Min(s) 0.00 Secs"},
      {90000.0, "RunTime: 1500 Min(s) 0.00 Secs"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunTimeText(c.elapsed), c.text) << c.elapsed;
}

TEST(ErrorReport, MessagesAndLocations) {
  EXPECT_EQ(LabelledErrorMessage(2), "DOS ERROR      :File not found");
  EXPECT_EQ(LabelledErrorMessage(18), "DOS ERROR      :18");
  EXPECT_EQ(LabelledErrorMessage(101), "I/O ERROR      :Disk write error");
  EXPECT_EQ(LabelledErrorMessage(150), "CRITICAL ERROR :Disk is write-protected");
  EXPECT_EQ(LabelledErrorMessage(203), "FATAL ERROR    :Heap overflow (Not enough memory to run)");
  EXPECT_EQ(LabelledErrorMessage(300), "UNKNOWN ERROR  :300");
  EXPECT_EQ(LabelledErrorMessage(-3), "UNKNOWN ERROR  :-3");
  EXPECT_EQ(FourHexDigits(0x02F0), "02F0");
  EXPECT_EQ(FourHexDigits(0), "0000");
  EXPECT_EQ(FourHexDigits(0xABCD), "ABCD");
}

}  // namespace
}  // namespace drovane
