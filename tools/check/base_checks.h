// The checks of a loaded message base: every way in which its files can be
// out of step with each other or with the rules a pack relies on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/base_loader.h"

namespace drovane::check {

// One problem found: the file and record it concerns (record -1 for the
// file as a whole), a stable kind for scripts and a line for people.
struct Problem {
  std::string file;
  std::int64_t record = -1;
  std::string kind;
  std::string text;
};

// Every problem of the base: an unfinished pack first, then grouped by
// file: the files' shapes, the headers in record order, the index and name
// files, MSGINFO.BBS and the last-read files.
std::vector<Problem> CheckBase(const LoadedBase& base);

// The kinds of a pack that was interrupted and that the next drovane run
// finishes: a replacement under its journal, a write-in-place pack; and
// a restore the next run rolls back.
inline constexpr char kJournalPendingKind[] = "journal-pending";
inline constexpr char kInPlacePendingKind[] = "in-place-pending";
// A restore that was interrupted, which the next run of drovane or
// drovane-restore rolls back.
inline constexpr char kRestorePendingKind[] = "restore-pending";

// Whether the problem is a pack the next drovane run finishes, which comes
// first and from which the other problems may follow.
bool IsUnfinishedPack(const Problem& problem);

// The line printed for a problem: "FILE record N: text" or "FILE: text";
// an unfinished pack "KIND: FILE: text".
std::string ProblemLine(const Problem& problem);

}  // namespace drovane::check
