// The last-read update: moves users' pointers onto the new numbers.
#pragma once

namespace drovane {

// Translates LASTREAD.BBS and the HighMsgRead of USERS.BBS when renumbering.
// Normal mode writes LASTREAD.TMP and USERS.TMP for the replacement;
// write-in-place mode rewrites the live files.
void Redo_LastRead1();

// Fails the run now when a user file exists but cannot be opened, so that a
// pack that would have to skip it stops before it changes anything.
void CheckUserFilesOpenable();

}  // namespace drovane
