// The log file drovane.log and the run clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drovane {

// The decimal digits of `w`, with a 0 in front when there is only one.
std::string Leadingzero(std::uint16_t w);

// Opens drovane.log in the current directory for appending (creating it
// when needed; a failure to create is a run-time failure) and writes the
// run header.
void Report_to_log();
// Writes one log line: `Stuff` followed by `Num` in decimal, or by nothing
// when `Num` is -1. Does nothing when logging is off. Not checked: a failed
// write stays pending for the next checked operation.
void Updatelog(std::string_view Stuff, std::int32_t Num = -1);
// Closes the log, ignoring a failure, and discards any pending failure.
void CloseLog();

// The log line prefix "> MM/DD/YY hh:mm:ss  " for a moment.
struct LogStamp {
  int year, month, day, hour, minute, second;
};
std::string LogLinePrefix(const LogStamp& when);

// Starts the run clock.
void Clockon();
// Stops it and reports the run time on standard output and in the log.
void Clockoff();
// "RunTime: M Min(s) S.SS Secs" for an elapsed time in seconds.
std::string RunTimeText(double elapsed_seconds);

}  // namespace drovane
