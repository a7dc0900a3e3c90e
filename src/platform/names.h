// Resolution of the program's file names to host paths.
//
// The board's configuration spells paths for a system with drive letters
// and case-insensitive names ("C:\BBS\MSG\MSGHDR.BBS"). Here both slash
// and backslash separate directories, each name is matched without regard
// to case (an existing file is used under its own case; a new one keeps the
// spelling given), and a drive prefix "X:" is looked up in the environment
// variable MORVA_DRIVE_X, which names the directory standing for the drive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drovane::platform {

// Resolves `path` to its host path in `*host`. Returns 0, "Path not found"
// for a drive that is not defined (an invalid drive), or the error number
// of a directory that could not be read, or of a name that could not be
// probed, while matching a name's case.
int ResolveHostPath(std::string_view path, std::string* host);
// The same, for callers that only need to know whether it resolved.
std::optional<std::string> HostPath(std::string_view path);

// The host path of the directory that `path` (a file path) lies in, or
// nothing for an invalid drive. An empty result is the current directory.
std::optional<std::string> HostDirectoryOf(std::string_view path);

// The drive letter (upper case) of a path "X:..." whose drive is not
// defined (MORVA_DRIVE_X unset or empty), or nothing: a path without a
// drive, or on a defined one.
std::optional<char> UndefinedDrive(std::string_view path);

// The separator the program appends to a directory it was given: a
// backslash when it has backslashes and no slash, otherwise '/'.
char SeparatorFor(std::string_view dir);

// `name` under the host directory `dir` (empty: the current directory).
std::string JoinHostPath(const std::string& dir, const std::string& name);

// The system's side (names_posix.cc, names_win32.cc).
// True when the system tells names apart by their case (POSIX), false when
// it ignores it (Windows).
bool NamesKeepCase();
// Sets `*exists` when the host path names something, a link included (not
// followed). Only a missing name, or a name on the way that is no
// directory, is absence; any other failure of the probe is returned, as
// taking it for absence could match another file's name.
int NameExists(const std::string& host, bool* exists);
// The name in host directory `dir` that stands for `name` (its stored
// spelling), or `name` itself when nothing matches. A directory that
// does not exist holds nothing, so `name` stands; a directory that cannot
// be read, or a probe of the name that fails otherwise than by absence,
// fails the lookup, as a guess could name the wrong file.
int StoredSpelling(const std::string& dir, const std::string& name, std::string* found);
// The host directory standing for drive `letter` (upper case), or nothing
// when the drive is not defined.
std::optional<std::string> DriveRoot(char letter);

}  // namespace drovane::platform
