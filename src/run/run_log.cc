#include "run/run_log.h"

#include <cstdio>
#include <string>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/version.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kRunLog;
// Lines collected before they are written.
constexpr std::size_t kCollectedBytes = 16 * 1024;

LogStamp StampOf(const platform::DateTime& now) {
  return LogStamp{now.year, now.month, now.day, now.hour, now.minute, now.second};
}

}  // namespace

std::string LogFileFromEnvironment(platform::OperatingSystem& system) {
  std::string chosen = system.GetEnv("MORVA_LOG").value_or("");
  if (chosen.empty()) return chosen;
  const char last = chosen.back();
  return last == '\\' || last == '/' || last == ':' ? chosen + names::kLog : chosen;
}

std::string TwoDigits(std::uint16_t w) { return (w < 10 ? "0" : "") + std::to_string(w); }

std::string LogLinePrefix(const LogStamp& when) {
  auto two = [](int v) { return TwoDigits(static_cast<std::uint16_t>(v)); };
  return "> " + two(when.month) + "/" + two(when.day) + "/" + std::to_string(when.year - 1900) + " " + two(when.hour) +
         ":" + two(when.minute) + ":" + two(when.second) + "  ";
}

std::string RunHeaderLine() { return std::string("-------------------  ") + kBullet + "Drovane " + kVersion + "\r\n"; }

void RunLog::Open(platform::OperatingSystem& system, const std::string& path) {
  system_ = &system;
  path_ = path;
  // Created only when it is missing: a log that cannot be opened is a
  // failure, never a reason to start it afresh.
  int e = file_.OpenAppend(system, path_);
  if (e == err::kFileNotFound) e = file_.Create(system, path_);
  Check(e, HERE, path_);
  auto check_header = [&](int code, Location where) {
    if (code == 0) return;
    file_.Close();
    RaiseFailure(code, where, path_);
  };
  check_header(file_.Write("\r\n"), HERE);
  check_header(file_.Write(RunHeaderLine()), HERE);
}

void RunLog::Write(std::string_view text, std::int32_t number) {
  if (!file_.IsOpen()) return;
  std::string line = LogLinePrefix(StampOf(system_->Now()));
  line += text;
  if (number != -1) line += std::to_string(number);
  line += "\r\n";
  collected_ += line;
  ++collected_lines_;
  if (collected_.size() < kCollectedBytes) return;
  if (const int e = WriteCollected()) SetPendingError(e, path_);
}

int RunLog::WriteCollected() {
  if (!file_.IsOpen() || collected_.empty()) return 0;
  const int e = file_.Write(collected_);
  collected_.clear();
  collected_lines_ = 0;
  return e;
}

void RunLog::Flush(Location where) {
  if (const int e = WriteCollected()) SetPendingError(e, path_);
  RaisePendingError(where);
}

void RunLog::Close() {
  WriteCollected();
  if (file_.IsOpen()) file_.Close();
  // Discards whatever this thread has pending, whichever file it names.
  ClearPendingError();
}

void RunLog::StartClock(platform::OperatingSystem& system) {
  system_ = &system;
  clock_start_ = system.MonotonicSeconds();
}

void RunLog::ReportRunTime() {
  const std::string text = std::string(kBullet) + RunTimeText(system_->MonotonicSeconds() - clock_start_);
  OutLine(text);
  Write(text);
}

std::string RunTimeText(double elapsed_seconds) {
  // A negative time would put minus signs into the minutes and seconds, so it counts as zero.
  if (elapsed_seconds < 0) elapsed_seconds = 0;
  // A clock reading has hundredths; the elapsed time is shown to them.
  const auto hundredths = static_cast<long long>(elapsed_seconds * 100.0);
  // A minute is 6000 hundredths: 75.5 seconds make 7550, which is 1 minute and a rest of 1550,
  // shown as "15.50". Working in whole hundredths cuts off smaller fractions and keeps the seconds
  // from rounding up to 60.00.
  const long long minutes = hundredths / 6000;
  const long long rest = hundredths % 6000;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%lld.%02lld", rest / 100, rest % 100);
  return "RunTime: " + std::to_string(minutes) + " Min(s) " + seconds + " Secs";
}

}  // namespace drovane
