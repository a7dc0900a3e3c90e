#include "scan/purge_rules.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kPurgeRules;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A field of the date picture: blanks are skipped, what remains must be one
// or more decimal digits (no sign).
std::optional<int> DateField(std::string_view field) {
  int value = 0;
  int digits = 0;
  for (const char c : field) {
    if (c == ' ') continue;
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

int WindowedYear(int year) {
  if (year >= 100) return year;
  return 1900 + year >= kEarliestTwoDigitYear ? 1900 + year : 2000 + year;
}

}  // namespace

void OpenPurgeFiles(const RunContext& run, platform::Sharing sharing, CheckedFile& cfg, CheckedFile& info,
                    const char* cfg_name) {
  cfg.OpenExisting(run.Os(), run.SysFile(cfg_name), kBoardSize, HERE, sharing);
  info.OpenExisting(run.Os(), run.MsgFile(names::kMsgInfo), kInfoSize, HERE, sharing);
}

void LoadPurgeSettings(PurgeTables& purge, CheckedFile& cfg, CheckedFile& info) {
  Out(std::string(kBullet) + "Scanning    - MsgCfg.Dat");
  purge.boards = {};
  for (int b = 1; b <= kBoardCount; ++b) {
    BoardRecord rec;
    // A read past the end of a short file delivers nothing: that board
    // keeps the all-zero settings.
    if (cfg.ReadRecords(&rec, 1, HERE) != 1) continue;
    BRecord& s = purge.boards[static_cast<std::size_t>(b)];
    s.Name = rec.Name;
    s.KeepCnt = rec.KeepCnt;
    s.KillRcvd = rec.KillRcvd;
    s.KillOld = rec.KillOld;
  }
  purge.counts = {};
  InfoRecord rec;
  if (info.ReadRecords(&rec, 1, HERE) == 1) purge.counts = rec;
  cfg.Close(HERE);
  info.Close(HERE);
  OutLine();
}

DropReason ApplyPurgeRules(PurgeTables& purge, HdrRecord& h, const RuleDay& day) {
  const int b = h.Board;
  if (b == 0) {
    h.MarkDeleted();
    return DropReason::kBadBoard;
  }
  if (b > kBoardCount) return DropReason::kKept;
  const BRecord& s = purge.boards[static_cast<std::size_t>(b)];
  LeInt16& count = purge.counts.ActiveMsgs[b - 1];
  // The count is a 16-bit field; lowering it wraps as the field does.
  auto lower_count = [&count] { count = static_cast<std::int16_t>(static_cast<std::uint16_t>(count.Get()) - 1u); };

  DropReason reason = DropReason::kKept;
  // The age matters only to the two age rules; a date without one never
  // drops the message by age.
  std::optional<std::uint16_t> age;
  if (s.KillOld != 0 || (s.KillRcvd != 0 && h.IsReceived())) age = MessageAge(h.PostDate, day);

  if (s.KillOld != 0 && age && *age > s.KillOld) {
    lower_count();
    h.MarkDeleted();
    reason = DropReason::kAge;
  }
  // A message both age rules drop lowers the count once.
  if (s.KillRcvd != 0 && h.IsReceived() && age && *age > s.KillRcvd) {
    h.MarkDeleted();
    if (reason == DropReason::kKept) {
      lower_count();
      reason = DropReason::kReceivedAge;
    }
  }
  if (s.KeepCnt != 0 && reason == DropReason::kKept &&
      static_cast<std::int32_t>(count.Get()) > static_cast<std::int32_t>(s.KeepCnt)) {
    lower_count();
    h.MarkDeleted();
    reason = DropReason::kCount;
  }
  return reason;
}

std::optional<std::int32_t> DayNumber(int year, int month, int day) {
  if (year < 1600 || year > 3999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // Years are counted from March, which puts the leap day at the end of
  // each year, and from 1200, a year divisible by 400, so that every
  // leap-day count below is a plain division of a positive number.
  const int years = (month <= 2 ? year - 1 : year) - 1200;
  const int month_from_march = month <= 2 ? month + 9 : month - 3;
  const int day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
  return 365 * years + years / 4 - years / 100 + years / 400 + day_of_year;
}

RuleDay RuleDayOf(const platform::DateTime& today) {
  return {DayNumber(today.year, today.month, today.day), DayNumber(today.year, today.month, 1)};
}

std::optional<platform::DateTime> PostedOn(const LenString<8>& post_date) {
  const std::string_view text = post_date.View();
  if (text.size() != 8) return std::nullopt;
  const auto month = DateField(text.substr(0, 2));
  const auto day_of_month = DateField(text.substr(3, 2));
  const auto year = DateField(text.substr(6, 2));
  if (!month || !day_of_month || !year) return std::nullopt;
  platform::DateTime date;
  date.year = WindowedYear(*year);
  date.month = *month;
  date.day = *day_of_month;
  if (!DayNumber(date.year, date.month, date.day)) return std::nullopt;
  return date;
}

std::optional<std::uint16_t> MessageAge(const LenString<8>& post_date, const RuleDay& day) {
  std::optional<std::int32_t> posted;
  if (post_date.View().size() == 8) {
    const auto date = PostedOn(post_date);
    if (!date) return std::nullopt;
    posted = DayNumber(date->year, date->month, date->day);
  } else {
    posted = day.month_start;
  }
  if (!posted || !day.today) return std::nullopt;
  const std::int32_t age = std::abs(*day.today - *posted);
  return static_cast<std::uint16_t>(age > 65535 ? 65535 : age);
}

std::optional<std::uint16_t> MessageAge(const LenString<8>& post_date, const platform::DateTime& today) {
  return MessageAge(post_date, RuleDayOf(today));
}

}  // namespace drovane
