// The exit handler: the one place a run-time failure is reported.
#pragma once

#include <cstdint>
#include <string>

#include "driver/failure.h"

namespace drovane {

// The class label and message for an error number, e.g.
// "DOS ERROR      :File not found".
std::string Error_message(std::int16_t Code);
// Four upper-case hexadecimal digits.
std::string Itoh(std::uint16_t W);

// Reports `failure` on standard output and in the log (with -LOG) or in
// error.log, and returns the exit code. A failure while writing error.log
// replaces the first one; its code is returned instead.
int Error_handler(const RunFailure& failure);

}  // namespace drovane
