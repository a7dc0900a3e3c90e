// Starting a program on POSIX: fork and exec, the child in a session of its
// own, the two streams read through pipes with poll until both close.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "support/run_binary.h"
#include "support/run_binary_system.h"

namespace drovane::fixture {
namespace {

namespace fs = std::filesystem;

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe MakePipe() {
  // Close-on-exec from the start: a program started by another thread in
  // the meantime must not inherit the ends and hold them open.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  return Pipe{fds[0], fds[1]};
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the child reports through the exec pipe when it cannot start.
struct StartFailure {
  int stage;  // 0 chdir, 1 /dev/null, 2 exec, 3 setrlimit
  int error;
};

// The child starts with vfork: it borrows the test's memory until its exec
// instead of copying its page tables, which for a test process with its
// threads and boards (and under the sanitizers their shadow memory) cost
// more than the run itself, half of a fault loop's time. So between the
// vfork and the exec the child makes system calls alone, on its own stack
// frames, and leaves by exec or _exit; every string it needs is prepared
// before.
// The limits a run starts under (0: none set).
struct ChildLimits {
  std::uint64_t open_files = 0;
  std::uint64_t file_bytes = 0;
};

[[noreturn]] void StartChild(const char* program, char* const argv[], char* const envp[], const char* cwd, int out_fd,
                             int err_fd, int report_fd, const std::vector<int>& closed, const ChildLimits& limits) {
  const auto fail = [report_fd](int stage) {
    const StartFailure failure{stage, errno};
    [[maybe_unused]] const ssize_t n = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
  };
  ::setsid();  // no controlling terminal: the tool's screen output has nowhere to go
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (cwd != nullptr && ::chdir(cwd) != 0) fail(0);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) fail(1);
  ::dup2(null_fd, 0);
  ::dup2(out_fd, 1);
  ::dup2(err_fd, 2);
  if (null_fd > 2) ::close(null_fd);
  for (const int fd : closed) ::close(fd);
  // A descriptor inherited from the test's own parent would take a place
  // under the open-file limit; the report pipe closes at the exec.
  for (std::uint64_t fd = 3; fd < limits.open_files; ++fd) {
    if (static_cast<int>(fd) != report_fd) ::close(static_cast<int>(fd));
  }
  for (const auto& [resource, value] :
       {std::pair{RLIMIT_NOFILE, limits.open_files}, {RLIMIT_FSIZE, limits.file_bytes}}) {
    const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    if (value != 0 && ::setrlimit(resource, &limit) != 0) fail(3);
  }
  ::execve(program, argv, envp);
  fail(2);
  ::_exit(127);
}

}  // namespace

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options) {
  const std::string program_path = fs::absolute(program).string();
  std::vector<std::string> arg_strings{program_path};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (const auto& [name, value] : ProgramEnvironment(options)) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string cwd = options.cwd.empty() ? std::string() : fs::absolute(options.cwd).string();

  const ChildLimits limits{options.open_files_limit, options.file_bytes_limit};
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  Pipe report = MakePipe();
  const pid_t pid = ::vfork();
  if (pid < 0) throw std::runtime_error(std::string("vfork: ") + std::strerror(errno));
  if (pid == 0) {
    StartChild(program_path.c_str(), argv.data(), envp.data(), cwd.empty() ? nullptr : cwd.c_str(), out.write,
               err.write, report.write, options.closed_descriptors, limits);
  }
  CloseFd(out.write);
  CloseFd(err.write);
  CloseFd(report.write);

  // The report pipe closes at the exec; anything read from it means the
  // program never started.
  StartFailure failure{};
  ssize_t got;
  do {
    got = ::read(report.read, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  CloseFd(report.read);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    CloseFd(out.read);
    CloseFd(err.read);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    static constexpr const char* kStages[] = {"cannot enter directory", "cannot open /dev/null", "cannot execute",
                                              "cannot set the limits of"};
    const std::string where = failure.stage == 0 ? cwd : program_path;
    throw std::runtime_error(std::string(kStages[failure.stage]) + " " + where + ": " + std::strerror(failure.error));
  }

  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);  // the child leads its own process group
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (pollfd& p : fds) CloseFd(p.fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signaled = true;
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace drovane::fixture
