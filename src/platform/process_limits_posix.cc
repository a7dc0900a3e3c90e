// The process limits on POSIX: getrlimit.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/process_limits.h"

namespace drovane::platform {

namespace {

std::int64_t SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  constexpr auto kMost = static_cast<rlim_t>(std::numeric_limits<std::int64_t>::max());
  return limit.rlim_cur > kMost ? kNoLimit : static_cast<std::int64_t>(limit.rlim_cur);
}

}  // namespace

ProcessLimits CurrentProcessLimits() {
  ProcessLimits limits;
  limits.open_files = SoftLimit(RLIMIT_NOFILE);
  limits.file_bytes = SoftLimit(RLIMIT_FSIZE);
  return limits;
}

std::int64_t FreeDescriptors(std::int64_t wanted) {
  const std::int64_t limit = SoftLimit(RLIMIT_NOFILE);
  if (limit == kNoLimit) return wanted;
  // A new descriptor takes the lowest free number, and none can be had at
  // or above the limit: only the free numbers below it count. The search
  // ends after the open ones and `wanted` free ones, however high the
  // limit is.
  const int end = static_cast<int>(std::min<std::int64_t>(limit, std::numeric_limits<int>::max()));
  std::int64_t free = 0;
  for (int fd = 0; fd < end && free < wanted; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free;
  }
  return free;
}

}  // namespace drovane::platform
