// The two jobs a run can do. Each returns how it ends; the entry says so
// (EndJob), so that the end of a run is said, timed and logged in one place.
#pragma once

#include <string_view>
#include <vector>

#include "run/run_context.h"

namespace drovane {

// How a job ends: the lines it ends with (after a blank line, each as a
// status line and in the log), whether the run time follows them, the
// exit code, and what the job did in the word of the run's JSON document
// (run_document.h). The lines and the word are constants.
struct JobEnd {
  int exit_code = 0;
  std::vector<std::string_view> lines;
  bool run_time = true;
  std::string_view result{};
};

// -I: rebuilds MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from MSGHDR.BBS.
JobEnd ReindexJob(const RunContext& run);
// -P: packs the base, in the normal or the write-in-place mode, handing
// each phase what it reads and taking what it makes.
JobEnd PackJob(const RunContext& run);

// Says the end of a job: its lines and the run time. Returns its exit code.
int EndJob(const RunContext& run, const JobEnd& end);

}  // namespace drovane
