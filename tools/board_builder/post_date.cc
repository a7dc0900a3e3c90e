/*
 * Reads the local day from the system clock, shifts dates by whole days and prints them in the
 * form the headers store.
 */
#include "board_builder/post_date.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace drovane::fixture {

Date Today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  return Date{local->tm_year + 1900, local->tm_mon + 1, local->tm_mday};
}

Date AddDays(Date date, int days) {
  using namespace std::chrono;
  const year_month_day start{year{date.year}, month{static_cast<unsigned>(date.month)},
                             day{static_cast<unsigned>(date.day)}};
  // Going through a day count carries the step over month and year ends: 2024-03-01 less 1 day is
  // 2024-02-29. The month must be 1 to 12 for the conversion to hold.
  const year_month_day moved{sys_days{start} + std::chrono::days{days}};
  return Date{static_cast<int>(moved.year()), static_cast<int>(static_cast<unsigned>(moved.month())),
              static_cast<int>(static_cast<unsigned>(moved.day()))};
}

std::string PostDate(Date date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", date.month % 100, date.day % 100, date.year % 100);
  return text;
}

std::string PostDateDaysAgo(int days, Date today) { return PostDate(AddDays(today, -days)); }

}  // namespace drovane::fixture
