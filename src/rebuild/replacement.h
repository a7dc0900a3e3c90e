// The file replacement of a normal pack, made safe by a journal.
#pragma once

namespace drovane {

// Puts the new files in place of the old ones, all or nothing: flushes every
// new file to disk, gives it the old file's permission bits, writes the
// journal DROVANE.JNL, renames each .TMP over its .BBS (a missing .BBS is no
// error), flushes the directory and deletes the journal. The files are the
// five of the base and the user file copies the last-read update wrote.
void Rename_them();

// Finishes a replacement that a crash or a failure interrupted (a journal
// found in MsgPath): does the renames whose .TMP still exists and deletes
// the journal. A journal whose writing was cut short is discarded, since no
// rename had started. A journal that cannot be completed (a file missing
// under both names) or cannot be read is reported, left in place, and fails
// the run before anything is touched. Called at the start of every job.
void FinishInterruptedReplacement();

}  // namespace drovane
