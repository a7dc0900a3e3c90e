// The replacement journal DROVANE.JNL: the renames a normal pack still has
// to do, kept in MsgPath while it puts the new files in place.
//
// The journal is made durable before the first rename, so a journal that is
// whole means the new files are complete on disk and every listed rename is
// to be done; a journal cut short means no rename was started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace drovane {

// One rename, both names inside MsgPath, and what the two files were when
// the journal was written, so that finishing it later can tell whether
// anybody changed them since. A file is known by its size and modification
// time (to the nanosecond), not by its inode, so that a base copied with
// its times kept is finished as well.
struct RenamePair {
  std::string from;
  std::string to;
  // False in a journal of an earlier version, which records no identities.
  bool identified = false;
  std::int64_t to_size = -1;  // bytes; -1: `to` did not exist
  std::int64_t to_mtime_ns = 0;
  std::uint64_t to_digest = 0;  // of the bytes of `to` (the user files only)
  std::int64_t from_size = 0;
};

struct Journal {
  enum class State {
    kNone,        // no journal in MsgPath
    kUnfinished,  // its writing was cut short: no rename was started
    kDamaged,     // whole, but holds something other than rename pairs
    kComplete,
  };
  State state = State::kNone;
  std::vector<RenamePair> renames;
};

// The journal text for `renames`: a heading line, one "FROM TO" line per
// rename (followed, for an identified pair, by TO_SIZE TO_MTIME TO_DIGEST
// FROM_SIZE in decimal) and a closing line, each ended by CR LF.
std::string JournalText(const std::vector<RenamePair>& renames);
// Reads a journal text back.
Journal ParseJournal(const std::string& text);

// Writes the journal to MsgPath and makes it and its directory entry
// durable.
void WriteJournal(const RunContext& run, const std::vector<RenamePair>& renames);
// Reads the journal of MsgPath, if there is one.
Journal ReadJournal(const RunContext& run);
// Deletes the journal and makes the deletion durable.
void DeleteJournal(const RunContext& run);

}  // namespace drovane
