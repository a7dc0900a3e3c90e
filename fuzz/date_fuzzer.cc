// Input: three 32-bit numbers for DayNumber, a byte of choices, the nine
// bytes of a PostDate field, then the clock's year (16 bits), month and day.
//
// Fuzzes the date rules of the purge: DayNumber over any numbers, and
// MessageAge over any PostDate field and any valid day of the clock. Both
// are checked against a day count of their own (days from a fixed date by
// the Gregorian rules), the window year 1980 and the 65535-day cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "scan/purge_rules.h"

namespace {

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "date rule broken: %s\n", what);
  std::abort();
}

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}

bool Valid(int y, int m, int d) { return y >= 1600 && y <= 3999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysIn(y, m); }

// Days since 1 January 1600, counted year by year and month by month.
std::int64_t DaysSince1600(int y, int m, int d) {
  std::int64_t days = 0;
  for (int year = 1600; year < y; ++year) days += Leap(year) ? 366 : 365;
  for (int month = 1; month < m; ++month) days += DaysIn(y, month);
  return days + d - 1;
}

// A two-character field of a date: a number when, blanks left out, it is
// one or more digits.
std::optional<int> Field(const char* chars) {
  int value = 0;
  int digits = 0;
  for (int i = 0; i < 2; ++i) {
    if (chars[i] == ' ') continue;
    if (chars[i] < '0' || chars[i] > '9') return std::nullopt;
    value = value * 10 + (chars[i] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::int32_t Int(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using drovane::DayNumber;
  using drovane::MessageAge;
  if (size < 26) return 0;

  // DayNumber of any three numbers, near the valid range as often as not.
  const std::int32_t y = (data[12] & 1) != 0 ? Int(data) : 1590 + Int(data) % 2420;
  const std::int32_t m = (data[12] & 2) != 0 ? Int(data + 4) : Int(data + 4) % 14;
  const std::int32_t d = (data[12] & 4) != 0 ? Int(data + 8) : Int(data + 8) % 33;
  const auto day = DayNumber(y, m, d);
  if (day.has_value() != Valid(y, m, d)) Broken("DayNumber validity");
  if (day) {
    const auto epoch = DayNumber(1600, 1, 1);
    if (!epoch || *day - *epoch != DaysSince1600(y, m, d)) Broken("DayNumber count");
  }

  // MessageAge of any field on a valid day of the clock.
  drovane::LenString<8> post{};
  std::memcpy(&post, data + 13, sizeof post);
  drovane::platform::DateTime today;
  const std::uint16_t t = static_cast<std::uint16_t>(data[22] | (data[23] << 8));
  today.year = 1980 + t % 120;
  today.month = 1 + data[24] % 12;
  today.day = 1 + data[25] % DaysIn(today.year, today.month);
  const auto age = MessageAge(post, today);
  const std::int64_t now = DaysSince1600(today.year, today.month, today.day);
  std::optional<std::int64_t> want;
  const std::string_view text = post.View();
  if (text.size() != 8) {
    want = today.day - 1;  // the first day of the month
  } else {
    const auto mm = Field(text.data());
    const auto dd = Field(text.data() + 3);
    const auto yy = Field(text.data() + 6);
    if (mm && dd && yy) {
      const int year = *yy >= 80 ? 1900 + *yy : 2000 + *yy;
      if (Valid(year, *mm, *dd)) want = std::min<std::int64_t>(65535, std::llabs(now - DaysSince1600(year, *mm, *dd)));
    }
  }
  if (age.has_value() != want.has_value()) Broken("MessageAge validity");
  if (age && *age != *want) Broken("MessageAge days");
  return 0;
}
