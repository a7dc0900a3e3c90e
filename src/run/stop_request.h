// How a run ends on a stop signal that platform::HoldStopSignals held off.
// The jobs look for one only at points where ending the run leaves the
// base whole: as it was, or for the next run to carry on from.
#pragma once

#include <exception>
#include <string_view>

#include "platform/operating_system.h"

namespace drovane {

// The line of a normal pack stopped before its journal: the copies it made
// are removed as the run unwinds and the live base is as it was.
inline constexpr std::string_view kStoppedNothingReplaced = "Stopped: nothing was replaced";

// A held stop signal, found at a point where the run can end: the signal
// and the line the run ends with. It unwinds to the entry, closing every
// open file on the way; the entry says the line, logs it and the run time,
// and exits with 128 + the signal's number.
class RunStopped : public std::exception {
 public:
  RunStopped(int signal_number, std::string_view line) : signal_number_(signal_number), line_(line) {}
  int SignalNumber() const { return signal_number_; }
  // A constant of the raising point (`line` must outlive the run).
  std::string_view Line() const { return line_; }
  const char* what() const noexcept override { return "stopped by a signal"; }

 private:
  int signal_number_;
  std::string_view line_;
};

// When a stop signal came since HoldStopSignals, raises RunStopped with
// `line`. Otherwise returns at once; cheap enough for every block of a copy
// loop.
void StopIfAsked(platform::OperatingSystem& system, std::string_view line);

}  // namespace drovane
