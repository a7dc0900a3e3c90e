// The rest of the system on POSIX.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/system.h"
#include "platform/system_calls.h"

namespace drovane::platform {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns 0 once all bytes are out, otherwise an error number. write may take only part of the
// data, so each round goes on from `done`. Empty input makes no call and succeeds.
int WriteAll(int fd, std::string_view bytes, OpKind op) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorNumberFromErrno(errno, op);
    }
    // A zero return sets no errno to map, and trying again could loop for ever.
    if (n == 0) return err::kWriteError;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

void OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Those below it are open by now, so the lowest free descriptor is
    // this one.
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // Without even the null device nothing keeps a later file off the
    // stream: the process ends before it opens one.
    if (null_fd < 0) ::_exit(ErrorNumberFromErrno(errno, OpKind::kOpen));
    if (null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void InitProcess() {
  OpenStandardStreams();
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit must fail as a write does, so that
  // the run reports it and ends where it can, instead of being killed.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool LocaleIsUtf8() {
  // The first variable that is set and not empty decides alone, in the order POSIX gives them:
  // LC_ALL=C with LANG=en_US.UTF-8 returns false without looking at LANG.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string v(value);
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
  }
  return false;
}

bool LocaleNamesTheCharset() { return true; }

std::optional<unsigned> ConsoleOutputCodePage() { return std::nullopt; }

// Safe in sh as it is: no space, quote, glob, expansion or operator.
std::string CommandWord(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./:=+,@%") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CommandLineIn(const std::string& dir, const std::string& name, const std::string& value,
                          const std::string& command) {
  return "cd " + CommandWord(dir) + " && " + name + "=" + CommandWord(value) + " " + command;
}

// A variable set to nothing gives an empty string, not nullopt; the NO_COLOR test in OpenScreen
// relies on that difference.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::int64_t FreeSpace(std::string_view dir) {
  const auto host = HostPath(dir);
  if (!host) return -1;
  // The nearest directory on the path that exists holds the file system.
  std::string probe = host->empty() ? std::string(".") : *host;
  while (!IsDirectory(probe)) {
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    const auto slash = probe.rfind('/');
    if (slash == std::string::npos) {
      probe = ".";
      break;
    }
    probe.resize(slash == 0 ? 1 : slash);
  }
  struct statvfs vfs {};
  if (::statvfs(probe.c_str(), &vfs) != 0) return -1;
  const unsigned long long bytes = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  return bytes > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(bytes);
}

DateTime Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const time_t secs = ts.tv_sec;
  tm local{};
  ::localtime_r(&secs, &local);
  DateTime now;
  // tm counts years from 1900 and months from 0, so 125 and 0 stand for January 2025.
  now.year = local.tm_year + 1900;
  now.month = local.tm_mon + 1;
  now.day = local.tm_mday;
  now.hour = local.tm_hour;
  now.minute = local.tm_min;
  now.second = local.tm_sec;
  // One hundredth is 10,000,000 ns: 987,654,321 ns gives 98.
  now.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return now;
}

double MonotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int LockHostDirectory(const std::string& dir, NativeHandle* lock) {
  std::string host;
  if (const int e = ResolveHostPath(dir.empty() ? std::string(".") : dir, &host)) return e;
  const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? err::kPathNotFound : ErrorNumberFromErrno(errno, OpKind::kOpen);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = ErrorNumberFromErrno(errno, OpKind::kOpen);
    ::close(fd);
    return e;
  }
  *lock = fd;
  return 0;
}

// The log files lie in the current directory, which others may write: they
// are never opened through a symbolic link, and only a plain file is one.
int OpenHostText(const std::string& path, bool create, OpenedFile* file) {
  const OpKind op = create ? OpKind::kCreate : OpKind::kOpen;
  const int flags = create ? O_WRONLY | O_CREAT | O_EXCL | O_APPEND : O_WRONLY | O_APPEND;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  const int fd = ::open(host.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorNumberFromErrno(errno, op, path.c_str());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err::kAccessDenied;
  }
  *file = OpenedFile{fd, std::move(host), static_cast<std::int64_t>(st.st_size)};
  return 0;
}

int AppendHostText(const OpenedFile& file, std::string_view bytes) {
  return WriteAll(static_cast<int>(file.handle), bytes, OpKind::kWrite);
}

int WriteStdout(std::string_view bytes) { return WriteAll(STDOUT_FILENO, bytes, OpKind::kWrite); }

int WriteStderr(std::string_view bytes) { return WriteAll(STDERR_FILENO, bytes, OpKind::kWrite); }

bool StdoutIsUtf8Terminal() {
  static const bool kUtf8 = ::isatty(STDOUT_FILENO) == 1 && LocaleIsUtf8();
  return kUtf8;
}

bool StdoutIsTerminal() {
  static const bool kTerminal = ::isatty(STDOUT_FILENO) == 1;
  return kTerminal;
}

}  // namespace drovane::platform
