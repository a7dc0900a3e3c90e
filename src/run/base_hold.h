// The base files a job works on, held locked from the job's first touch of
// the base until it ends, so that the board software cannot append to a
// file that the job is about to replace or rewrite.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/file_lock.h"
#include "run/failure.h"
#include "run/run_context.h"

namespace drovane {

class BaseHold {
 public:
  explicit BaseHold(const RunContext& run) : run_(run) {}

  // Holds the file `name` of msg_path (a missing one is held as missing).
  // A symbolic link is refused before anything changes ("■ NAME is a
  // symbolic link: not packed", error 5); a file that another program holds
  // locked fails the run with "access denied".
  void Take(const char* name, Location where);

  // The file as the job first saw it; a name it does not hold is missing.
  const platform::FileIdentity& Seen(const std::string& name) const;
  // The first held file that is no longer as the job first saw it (written,
  // replaced, created or removed by somebody else), or nothing.
  std::string FirstChanged() const;

  void Release() { holds_.clear(); }

 private:
  const RunContext& run_;
  std::vector<std::pair<std::string, platform::FileHold>> holds_;
};

}  // namespace drovane
