// Run-time failures: how a phase stops the run.
//
// A checked operation that fails raises a RunFailure carrying its error
// number and the place that raised it; nothing returns errors through the
// phases. The entry catches it once and hands it to the exit handler. The
// early ends that are not failures (nothing to pack, the help screen) raise
// RunEnd with their exit code, so that every open file is closed on the way.
#pragma once

#include <cstdint>
#include <exception>

namespace drovane {

// Where a failure was raised: the module number of the source file and the
// line, shown as "MMMM:LLLL" in hexadecimal.
struct Location {
  std::uint16_t module = 0;
  std::uint16_t line = 0;
};

// The raising point in a source file that defines `constexpr std::uint16_t
// kModule`, its own number from module_numbers.h.
#define HERE (::drovane::Location{kModule, static_cast<std::uint16_t>(__LINE__)})

class RunFailure : public std::exception {
 public:
  RunFailure(int code, Location where) : code_(code), where_(where) {}
  int Code() const { return code_; }
  Location Where() const { return where_; }
  const char* what() const noexcept override { return "run-time failure"; }

 private:
  int code_;
  Location where_;
};

class RunEnd : public std::exception {
 public:
  explicit RunEnd(int exit_code) : exit_code_(exit_code) {}
  int ExitCode() const { return exit_code_; }
  const char* what() const noexcept override { return "end of run"; }

 private:
  int exit_code_;
};

[[noreturn]] void RaiseFailure(int code, Location where);
[[noreturn]] void EndRun(int exit_code);

// Raises `code` unless it is 0.
inline void Check(int code, Location where) {
  if (code != 0) RaiseFailure(code, where);
}

// A failed unchecked write (the log) leaves its error pending; the next
// checked file operation of the run then fails with it.
void SetPendingError(int code);
int TakePendingError();
void ClearPendingError();

}  // namespace drovane
