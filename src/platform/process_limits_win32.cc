// The process limits on Windows: there are none. A process opens handles
// as its memory allows and writes files up to what the file system holds.
#include "platform/process_limits.h"

namespace drovane::platform {

ProcessLimits CurrentProcessLimits() { return ProcessLimits{}; }

std::int64_t FreeDescriptors(std::int64_t wanted) { return wanted; }

}  // namespace drovane::platform
