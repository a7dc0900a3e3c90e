// The replacement journal DROVANE.JNL: the renames a normal pack still has
// to do, kept in MsgPath while it puts the new files in place.
//
// The journal is made durable before the first rename, so a journal that is
// whole means the new files are complete on disk and every listed rename is
// to be done; a journal cut short means no rename was started.
#pragma once

#include <string>
#include <vector>

namespace drovane {

// One rename, both names inside MsgPath.
struct RenamePair {
  std::string from;
  std::string to;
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
// rename and a closing line, each ended by CR LF.
std::string JournalText(const std::vector<RenamePair>& renames);
// Reads a journal text back.
Journal ParseJournal(const std::string& text);

// Writes the journal to MsgPath and makes it and its directory entry
// durable.
void WriteJournal(const std::vector<RenamePair>& renames);
// Reads the journal of MsgPath, if there is one.
Journal ReadJournal();
// Deletes the journal and makes the deletion durable.
void DeleteJournal();

}  // namespace drovane
