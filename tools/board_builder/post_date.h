// Calendar dates as the headers store them ("mm-dd-yy"), relative to today,
// so that fixtures for the purge rules stay right whatever day they run on.
#pragma once

#include <string>

namespace drovane::fixture {

struct Date {
  int year = 2000;
  int month = 1;
  int day = 1;
};

// The local date of the system clock, as the tool sees it.
Date Today();

Date AddDays(Date date, int days);

// "mm-dd-yy" with leading zeros and a two-digit year.
std::string PostDate(Date date);

// The PostDate of a message posted `days` days before `today`.
std::string PostDateDaysAgo(int days, Date today);

}  // namespace drovane::fixture
