// The rest of the operating system that the program needs: environment,
// free space, the time, the directory lock, text files, standard output and
// standard error, and the process exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error_numbers.h"
#include "platform/native_handle.h"

namespace drovane::platform {

// Makes sure standard input, output and error are open, each on the null
// device where it is closed: a file the process opens later would take the
// lowest free descriptor, and what is meant for the console would be
// written into it. The first call of every program, before anything opens.
void OpenStandardStreams();

// Prepares the process, its standard streams included (OpenStandardStreams):
// from then on a closed pipe on standard output does not kill it, nor does a
// write past the file-size limit (the write fails instead).
void InitProcess();

std::optional<std::string> GetEnv(const char* name);
// True when the locale of the environment uses UTF-8.
bool LocaleIsUtf8();
// True when LC_ALL, LC_CTYPE and LANG name the character set the terminal
// shows, as on POSIX. False on Windows: a console is written in UTF-16 from
// code page 437 (WriteStdout), whatever its code page.
bool LocaleNamesTheCharset();
// The code page of the console the process is attached to, in which text
// written to a file or pipe is read back there (type, more); nothing
// without a console, and on POSIX, where the locale says instead.
std::optional<unsigned> ConsoleOutputCodePage();
// A line for the system's command interpreter (sh, cmd.exe) that runs
// `command` in host directory `dir` with the environment variable `name`
// set to `value`, the paths quoted as that interpreter needs.
std::string CommandLineIn(const std::string& dir, const std::string& name, const std::string& value,
                          const std::string& command);

// Bytes available to this user on the file system holding `dir` (found from
// the nearest directory on the path that exists; the current directory when
// `dir` is empty), or -1 when it cannot be queried (an invalid drive).
std::int64_t FreeSpace(std::string_view dir);

struct DateTime {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// Local date and time of day.
DateTime Now();
// Seconds on a clock that never jumps, for measuring the run time.
double MonotonicSeconds();

// Takes a non-blocking exclusive lock on a directory for as long as the
// process runs (or until ReleaseDirectoryLock). Returns 0 or "access
// denied" when another process holds it.
int LockDirectory(const std::string& dir);
void ReleaseDirectoryLock();

// A text file that lines are appended to.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing plain file for appending; fails when it does not
  // exist, and never follows a symbolic link ("access denied").
  int OpenAppend(const std::string& path);
  // Creates the file, which must not exist yet.
  int Create(const std::string& path);
  // Writes bytes as they are.
  int Write(std::string_view bytes);
  int Close();
  bool IsOpen() const { return handle_ != kNoHandle; }

 private:
  int Open(const std::string& path, bool create, OpKind op);

  NativeHandle handle_ = kNoHandle;
};

// Standard output, as raw bytes. Returns 0 or an error number.
// Nothing is kept back in the process: each call writes through.
int WriteStdout(std::string_view bytes);
// Standard error, as raw bytes, written through like standard output.
int WriteStderr(std::string_view bytes);
// True when standard output is a terminal whose locale uses UTF-8.
bool StdoutIsUtf8Terminal();
// True when standard output is a terminal, whatever its locale.
bool StdoutIsTerminal();

}  // namespace drovane::platform
