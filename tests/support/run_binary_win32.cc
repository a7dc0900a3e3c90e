// Starting a program on Windows: CreateProcessW without a console, a
// Unicode environment block, stdin from NUL, the two streams through pipes
// drained by a thread each, and the program in a job object of its own so
// that a timeout ends it with everything it started.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "support/run_binary.h"
#include "support/run_binary_system.h"

namespace drovane::fixture {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": Windows error " + std::to_string(::GetLastError()));
}

// One argument as the C runtime's command-line parser splits it back out:
// quoted when it holds blanks or quotes (or is empty), backslashes doubled
// only where they precede a quote.
std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += *it;
  }
  return out + L"\"";
}

// The directory of the running test executable.
fs::path ModuleDirectory() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) throw SystemError("GetModuleFileNameW");
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  return fs::path(name).parent_path();
}

// Owns a handle; closes it once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void Close() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Reads `from` until its writers are all gone.
void Drain(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

// The inheritable ends exist only while this is held: a program started by
// another thread in the meantime, were the list of inherited handles not
// kept to, would inherit them and keep the pipes open.
std::mutex g_start_guard;

}  // namespace

RunResult RunProgram(const fs::path& program, const std::vector<std::string>& args, const RunOptions& options) {
  if (!options.closed_descriptors.empty()) {
    throw std::runtime_error("a program is started with its standard handles set, never with one closed");
  }
  if (options.open_files_limit != 0 || options.file_bytes_limit != 0) {
    throw std::runtime_error("there are no open-file or file-size limits to start a program under");
  }
  const fs::path program_path =
      program.has_parent_path() ? fs::absolute(program) : ModuleDirectory() / program.filename();
  std::wstring command_line = Quoted(program_path.wstring());
  for (const std::string& arg : args) command_line += L" " + Quoted(Wide(arg));

  // NAME=value strings one after another, each ended by a NUL, then a NUL.
  std::wstring environment;
  for (const auto& [name, value] : ProgramEnvironment(options)) {
    environment += Wide(name + "=" + value);
    environment += L'\0';
  }
  environment += L'\0';

  const std::wstring cwd = options.cwd.empty() ? std::wstring() : fs::absolute(options.cwd).wstring();
  if (!cwd.empty() && !fs::is_directory(options.cwd)) {
    throw std::runtime_error("cannot enter directory " + fs::absolute(options.cwd).string());
  }

  // Killing the job kills everything the program started; closing its last
  // handle (here, or when the test process dies) does too.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) throw SystemError("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  Handle out_read;
  Handle err_read;
  PROCESS_INFORMATION process{};
  {
    const std::lock_guard<std::mutex> lock(g_start_guard);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle out_write;
    Handle err_write;
    if (!::CreatePipe(out_read.out(), out_write.out(), &inherited, 0) ||
        !::CreatePipe(err_read.out(), err_write.out(), &inherited, 0)) {
      throw SystemError("CreatePipe");
    }
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (null_in.get() == nullptr) throw SystemError("cannot open NUL");

    // The program inherits these three handles and no other: a file the
    // test process has open at the moment (the C library's are
    // inheritable) would otherwise stay open, and held, for as long as the
    // program runs.
    HANDLE inherited_handles[] = {null_in.get(), out_write.get(), err_write.get()};
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_bytes(list_size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
        !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_handles,
                                     sizeof inherited_handles, nullptr, nullptr)) {
      throw SystemError("the list of inherited handles");
    }
    STARTUPINFOEXW startup_ex{};
    STARTUPINFOW& startup = startup_ex.StartupInfo;
    startup.cb = sizeof startup_ex;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in.get();
    startup.hStdOutput = out_write.get();
    startup.hStdError = err_write.get();
    startup_ex.lpAttributeList = list;
    // Suspended until it is in the job, so that nothing it starts escapes.
    // No console: the tool's screen output has nowhere to go, as on POSIX
    // without a controlling terminal.
    const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT;
    // Wine's start of a program fails now and then under load with an
    // internal error that the next try does not meet: it is tried again.
    BOOL started = FALSE;
    DWORD error = 0;
    for (int tries = 0; tries < 5 && !started; ++tries) {
      started = ::CreateProcessW(program_path.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                                 environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
      error = started ? 0 : ::GetLastError();
      if (error != ERROR_INTERNAL_ERROR) break;
      ::Sleep(50);
    }
    ::DeleteProcThreadAttributeList(list);
    if (!started) {
      throw std::runtime_error("cannot execute " + program_path.string() + ": Windows error " + std::to_string(error));
    }
  }
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  // A job the system cannot nest leaves the program on its own: the
  // timeout then ends the program alone.
  const bool in_job = ::AssignProcessToJobObject(job.get(), process.hProcess) != 0;
  ::ResumeThread(process.hThread);

  RunResult result;
  std::thread out_reader(Drain, out_read.get(), &result.out);
  std::thread err_reader(Drain, err_read.get(), &result.err);
  const auto timeout = std::max<std::int64_t>(0, options.timeout.count());
  if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::min<std::int64_t>(timeout, INFINITE - 1))) ==
      WAIT_TIMEOUT) {
    if (in_job) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.hProcess, 1);
    result.timed_out = true;
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  // The pipes close when the last program holding their write ends is gone;
  // after a timeout that is at once, the whole job being killed.
  if (in_job && !result.timed_out) ::TerminateJobObject(job.get(), 1);
  out_reader.join();
  err_reader.join();

  DWORD code = 0;
  if (!result.timed_out && ::GetExitCodeProcess(process.hProcess, &code)) result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace drovane::fixture
