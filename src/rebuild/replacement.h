// The file replacement of a normal pack, made safe by a journal.
#pragma once

namespace drovane {

// Puts the new files in place of the old ones: flushes them, writes the
// journal DROVANE.JNL, renames each .TMP over its .BBS, flushes the
// directory and deletes the journal.
void Rename_them();

// Finishes a replacement that a crash interrupted (a journal found in
// MsgPath). Called at the start of every job.
void FinishInterruptedReplacement();

}  // namespace drovane
