// Directories of the program's own inside the message base directory, and
// hard links: what a pack needs to keep the base it replaces beside the new
// one without copying it.
//
// Every name is treated as hostile: nothing is created over what stands
// under a name, and no link is ever followed (a link is removed as a link).
// Every call returns 0 or a run-time error number, as record_file.h does.
#pragma once

#include <string>

namespace drovane::platform {

// True when `path` names a directory itself; a link to one is not one.
bool DirectoryExists(const std::string& path);
// Creates the directory `path`, exclusively: anything standing under the
// name fails the creation. It takes the permission bits, owner and group of
// the directory `like` where the system has them and the process may give
// them (as record_file.h's Create does for a file).
int MakeDirectory(const std::string& path, const std::string& like);
// Removes what `path` names and everything under it, following no link. A
// missing name is no error.
int RemoveTree(const std::string& path);
// Renames the directory `from` to `to`; something standing under `to`
// fails the rename ("access denied") rather than being replaced.
int RenameDirectory(const std::string& from, const std::string& to);
// Gives the file `from` a second name `to`, created exclusively; `from` is
// never taken through a link. Where the file system cannot link the file
// (it has no hard links, or refuses this one) nothing is made and
// `*linked` is false: the caller copies instead.
int LinkFile(const std::string& from, const std::string& to, bool* linked);

}  // namespace drovane::platform
