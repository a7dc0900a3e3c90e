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

// Every problem of the base, grouped by file: the files' shapes first,
// then the headers in record order, the index and name files, MSGINFO.BBS
// and the last-read files.
std::vector<Problem> CheckBase(const LoadedBase& base);

// The line printed for a problem: "FILE record N: text" or "FILE: text".
std::string ProblemLine(const Problem& problem);

}  // namespace drovane::check
