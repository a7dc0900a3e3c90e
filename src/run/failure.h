// Run-time failures: how a phase stops the run.
//
// A checked operation that fails raises a RunFailure carrying its error
// number, the place that raised it and, when the operation was on a file,
// that file's name; nothing returns errors through the phases. The entry
// catches it once and hands it to the exit handler. The ends that are not
// failures are the jobs' own: they return how they end (a stop signal
// unwinds as RunStopped, stop_request.h).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error_numbers.h"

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

// The name of the file a path names, as the path spells it: what follows
// its last slash or backslash ("C:\BBS\MSG\MSGIDX.BBS" gives "MSGIDX.BBS").
std::string FileNameOf(std::string_view path);

class RunFailure : public std::exception {
 public:
  // `file` names what the failed operation was on: a file by its name
  // (FileNameOf its path), a directory by its path as the run spells it;
  // empty when the failure concerns no one file (memory, a limit of the
  // format).
  // `code` may carry the cause of an access failure (error_numbers.h).
  RunFailure(int code, Location where, std::string file = {}) : code_(code), where_(where), file_(std::move(file)) {}
  // The error number, which is the exit code.
  int Code() const { return err::NumberOf(code_); }
  // The number with the cause the operating-system layer gave it, for the
  // words on standard error.
  int CodeWithCause() const { return code_; }
  Location Where() const { return where_; }
  const std::string& File() const { return file_; }
  const char* what() const noexcept override { return "run-time failure"; }

 private:
  int code_;
  Location where_;
  std::string file_;
};

[[noreturn]] void RaiseFailure(int code, Location where);
// A failure of an operation on the file at `path`, which it names.
[[noreturn]] void RaiseFailure(int code, Location where, std::string_view path);
// A failure of an operation on the directory at `path`, named by the whole
// path: its last part alone would not tell the user which directory it is.
[[noreturn]] void RaiseDirectoryFailure(int code, Location where, std::string_view path);

// Raises `code` unless it is 0.
inline void Check(int code, Location where) {
  if (code != 0) RaiseFailure(code, where);
}
// The same for an operation on the file at `path`.
inline void Check(int code, Location where, std::string_view path) {
  if (code != 0) RaiseFailure(code, where, path);
}
// The same for an operation on the directory at `path`.
inline void CheckDirectory(int code, Location where, std::string_view path) {
  if (code != 0) RaiseDirectoryFailure(code, where, path);
}

// A failed unchecked write (the log, at `path`) leaves its error pending;
// the next checked file operation of the run then fails with it, naming
// the file whose write failed.
void SetPendingError(int code, std::string_view path = {});
// Takes the pending error's number (0 when none), forgetting its file.
int TakePendingError();
// The same, handing over the path of its file.
int TakePendingError(std::string* path);
// Raises the pending error, if any, at `where`.
void RaisePendingError(Location where);
void ClearPendingError();

}  // namespace drovane
