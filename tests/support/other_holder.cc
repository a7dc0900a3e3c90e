/*
 * Takes the hold in the constructor and gives it up in Release, by share modes on Windows and by
 * flock on POSIX. A refused hold shows in Held rather than as an exception. Release resets handle_
 * to -1, so the destructor may call it again.
 */
#include "support/other_holder.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace drovane::fixture {

#ifdef _WIN32

OtherHolder::OtherHolder(const std::filesystem::path& path, bool directory) {
  // Windows opens a directory handle only with FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), directory ? FILE_LIST_DIRECTORY | FILE_ADD_FILE : GENERIC_READ | GENERIC_WRITE,
                    directory ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, directory ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
  if (handle != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(handle);
  held_ = handle != INVALID_HANDLE_VALUE;
}

void OtherHolder::Release() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));  // NOLINT(performance-no-int-to-ptr)
  handle_ = -1;
}

#else

OtherHolder::OtherHolder(const std::filesystem::path& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  handle_ = fd;
  // LOCK_NB makes a conflicting lock fail at once instead of blocking the test.
  held_ = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void OtherHolder::Release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

#endif

}  // namespace drovane::fixture
