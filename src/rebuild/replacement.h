// The file replacement of a normal pack, made safe by a journal.
#pragma once

#include "rebuild/rebuild_counts.h"
#include "run/base_hold.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "scan/scan_result.h"

namespace drovane {

// The .TMP copies of a normal pack until its commit: a pack that fails
// before the journal is written removes them (and a journal it may have
// begun), so that a failed pack leaves nothing behind to fill the disk.
class UncommittedCopies {
 public:
  explicit UncommittedCopies(const RunContext& run) : run_(run) {}
  ~UncommittedCopies();
  UncommittedCopies(const UncommittedCopies&) = delete;
  UncommittedCopies& operator=(const UncommittedCopies&) = delete;

  // From the journal on, the copies belong to the replacement.
  void Commit() { committed_ = true; }
  // Removes every .TMP copy of the base that exists, and a kept base left
  // half built or half replaced (backup.h); errors are ignored: a copy
  // left behind is replaced afresh by the next pack.
  static void RemoveAll(const RunContext& run);

 private:
  const RunContext& run_;
  bool committed_ = false;
};

// Says, on the screen and in the log, that the board changed the base
// while a pack read it, so that the pack replaces nothing: "■ The message
// base changed during the pack: nothing replaced". The caller fails the
// run, naming the file.
void SayBaseChangedNothingReplaced(const RunContext& run);

// Puts the new files in place of the old ones, all or nothing: flushes every
// new file to disk (side by side), holds each of them locked like the files it replaces
// (until the job releases `hold`), checks that the live files are still as the job first
// saw them (else removes the copies, writes "■ The message base changed
// during the pack: nothing replaced" and fails with error 5), writes the
// journal DROVANE.JNL with what each file is now, renames each .TMP over its
// .BBS (a missing .BBS is no error), flushes the directory and deletes the
// journal. A held stop signal found before the flushes or before the journal
// ends the run with nothing replaced (run/stop_request.h); from the journal
// on the replacement completes. The files are the five of the base and the
// user file copies the last-read update wrote (`user_copies`). The journal
// takes the digests the rebuilds took as the bytes passed (`digests`,
// `user_copies`) and reads only the files they did not.
//
// With `keep` (-BAK: the scan's result, its dropped headers listed) the
// base being replaced is kept in DROVANE.BAK (backup.h): built before the
// journal, swapped in after the renames as a step of the journal, "■ The
// old base is kept in DROVANE.BAK".
void ReplaceBaseFiles(const PackRun& pack, const CopyDigests& digests, const UserFileCopies& user_copies,
                      BaseHold& hold, UncommittedCopies& copies, const ScanResult* keep = nullptr);

// Finishes a replacement that a crash or a failure interrupted (a journal
// found in msg_path): does the renames whose .TMP still exists and deletes
// the journal. Every file is first checked by its content to be in a state
// the journal describes: a copy as the pack wrote it, a live file as the
// pack first saw it or, once renamed, the copy. Records that the board
// appended since to USERS.BBS or LASTREAD.BBS are carried over to the copy.
// A base put back whole from a copy made before the pack (a renamed file
// found as it was before, and every other live file too) is not that
// pack's: the journal and the copies are deleted ("■ The base was
// restored: the interrupted pack is dropped") and the job goes on. Any other
// change to a file of the replacement is reported ("■ NAME changed after an
// interrupted pack: not replaced"), leaves the journal and fails the run
// with error 5. A journal whose writing was cut short is discarded, since no
// rename had started. A journal that cannot be completed (a file missing
// under both names), cannot be read or is of an unknown version is
// reported, left in place, and fails the run. A journal with a swap of the
// kept base finishes the swap after the renames (one whose new kept base is
// found under neither name cannot be completed); a dropped pack's new kept
// base goes and the old one stands again. Nothing is written before
// everything is checked. Called at the start of every job.
void FinishInterruptedReplacement(const RunContext& run);

}  // namespace drovane
