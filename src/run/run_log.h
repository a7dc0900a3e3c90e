// The log file drovane.log and the run clock, both owned by the run
// context (run_context.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/operating_system.h"
#include "platform/text_file.h"
#include "run/failure.h"

namespace drovane {

// The log file MORVA_LOG names, so that a job run from anywhere (cron, a
// timer) can keep its log in a log directory: a value that ends in a
// separator or a colon names a directory, which holds drovane.log. Empty
// when MORVA_LOG is unset or empty.
std::string LogFileFromEnvironment(platform::OperatingSystem& system);

class RunLog {
 public:
  // Opens the log file `path` (drovane.log, or the file MORVA_LOG names)
  // for appending, creating it when needed, never through a link; a failure
  // to open or create is a run-time failure that names the log as spelled
  // here. Then writes the run header. Only a run with -LOG opens it. A log
  // whose header cannot be written is left closed, so that the failure is
  // reported elsewhere.
  void Open(platform::OperatingSystem& system, const std::string& path);
  // Whether the log takes lines: from a successful Open until Close.
  bool IsOpen() const { return file_.IsOpen(); }
  // Adds one log line: `text` followed by `number` in decimal, or by
  // nothing when `number` is -1. Does nothing while the log is not open.
  // A line may stay in memory until the next Flush or Close (a pack can log
  // one per message). Not checked: a failed write stays pending for the
  // next checked operation (failure.h).
  void Write(std::string_view text, std::int32_t number = -1);
  // Writes the collected lines; a failure of the log, now or pending from
  // an earlier write, is raised at `where`, naming the log. At the end of
  // each phase, before the commit of a pack and before the first write of
  // a pack in place.
  void Flush(Location where);
  // Writes the collected lines and closes the log, ignoring a failure, and
  // discards any pending failure.
  void Close();

  // Lines collected and not yet written.
  std::int64_t CollectedLines() const { return collected_lines_; }
  // Starts the run clock, which reads the time of `system`.
  void StartClock(platform::OperatingSystem& system);
  // Reports the time since StartClock on standard output and in the log.
  void ReportRunTime();

 private:
  // Writes the collected lines; returns the error.
  int WriteCollected();

  platform::OperatingSystem* system_ = nullptr;  // from Open or StartClock
  platform::TextFile file_;
  std::string path_;  // as the failures name it
  std::string collected_;
  std::int64_t collected_lines_ = 0;
  double clock_start_ = 0.0;
};

// The decimal digits of `w`, with a 0 in front when there is only one.
std::string TwoDigits(std::uint16_t w);

// The log line prefix "> MM/DD/YY hh:mm:ss  " for a moment.
struct LogStamp {
  int year, month, day, hour, minute, second;
};
std::string LogLinePrefix(const LogStamp& when);

// The line, with its line end, that opens a run's entry in drovane.log and
// in error.log: the program's name and version.
std::string RunHeaderLine();

// "RunTime: M Min(s) S.SS Secs" for an elapsed time in seconds.
std::string RunTimeText(double elapsed_seconds);

}  // namespace drovane
