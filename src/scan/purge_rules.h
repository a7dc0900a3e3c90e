// The purge rules of -DEL: age, received-age and message count per board.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/records.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "run/run_context.h"
#include "scan/scan_result.h"

namespace drovane {

class CheckedFile;

// Two-digit years from this one on are 19yy, those below it 20yy.
inline constexpr int kEarliestTwoDigitYear = 1980;

// Opens MSGCFG.DAT (in sys_path) and MSGINFO.BBS (in msg_path), the first
// under `cfg_name`, as `sharing` says the pack opens files it does not
// hold. A file that cannot be opened fails the run.
void OpenPurgeFiles(const RunContext& run, platform::Sharing sharing, CheckedFile& cfg, CheckedFile& info,
                    const char* cfg_name);
// Loads the 200 board settings and the MSGINFO record into `purge`, closes
// both files and ends the "Scanning - MsgCfg.Dat" line. Boards beyond the
// end of a short MSGCFG.DAT get all-zero settings (no rule); a MSGINFO.BBS
// without a whole record leaves every count 0.
void LoadPurgeSettings(PurgeTables& purge, CheckedFile& cfg, CheckedFile& info);

// Today as the date rules count it: worked out once for a whole scan
// rather than for every header.
struct RuleDay {
  std::optional<std::int32_t> today;        // day number of today
  std::optional<std::int32_t> month_start;  // of the first of today's month
};
RuleDay RuleDayOf(const platform::DateTime& today);

// Applies the rules to one header that is not marked deleted; may mark it
// deleted and lower its board's count. Returns the rule that dropped it:
// kAge, kReceivedAge or kCount, each lowering the count once; kBadBoard for
// board 0, marked deleted without a count change; kKept when none did. A
// board above kBoardCount is left to the scan's board test.
DropReason ApplyPurgeRules(PurgeTables& purge, HdrRecord& h, const RuleDay& day);

// Date rules.
// Day number on one continuous count for a valid Gregorian date (years 1600
// to 3999), nothing otherwise.
std::optional<std::int32_t> DayNumber(int year, int month, int day);
// The calendar date of an 8-character `post_date` ("mm-dd-yy", blanks in a
// field skipped, the year read through the two-digit window); nothing for
// another length or a date that is not valid.
std::optional<platform::DateTime> PostedOn(const LenString<8>& post_date);
// The age in days of a message posted on `post_date` ("mm-dd-yy"), seen on
// `today`, at most 65535; nothing when an 8-character date is not a valid
// date. A date of another length stands for the first day of today's
// month.
std::optional<std::uint16_t> MessageAge(const LenString<8>& post_date, const platform::DateTime& today);
std::optional<std::uint16_t> MessageAge(const LenString<8>& post_date, const RuleDay& day);

}  // namespace drovane
