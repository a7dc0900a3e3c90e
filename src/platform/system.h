// The process and its standard streams. The files, the environment, the
// free space and the clocks are reached through the run's operating system
// (operating_system.h).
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
// `word` as the system's command interpreter (sh, cmd.exe) reads it back:
// as it is when that is safe, else quoted.
std::string CommandWord(const std::string& word);
// A line for that interpreter that runs `command` in host directory `dir`
// with the environment variable `name` set to `value`, the paths quoted as
// it needs.
std::string CommandLineIn(const std::string& dir, const std::string& name, const std::string& value,
                          const std::string& command);

// A local date and time of day (OperatingSystem::Now).
struct DateTime {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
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
