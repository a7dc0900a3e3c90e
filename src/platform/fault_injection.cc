#include "platform/fault_injection.h"

#ifdef DROVANE_FAULT_INJECTION

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/names.h"

namespace drovane::platform {

namespace {

// What a power cut leaves of the files a run touched.
//
// Each file met in the run is a node holding its durable content: what was
// on disk when the run first touched it, replaced by the live content at
// every flush. Names map to nodes twice over: as the directory is now, and
// as it was when the directory was last flushed (at first sight both are
// what the disk holds). A crash writes the durable content of each node
// back under its name and removes the names that stand for no file.
//
// A power cut keeps each file itself (its inode, its modification time
// when its content is unchanged), so the restoring moves files rather than
// copying them: a file that a deletion, a creation or a rename is about to
// unlink keeps a hidden hard link beside it until the crash, and a file is
// rewritten only when its content differs.
class DurabilityRecord {
 public:
  void Clear() {
    nodes_.clear();
    live_.clear();
    durable_.clear();
    kept_.clear();
  }

  void Write(const std::string& name) { Touch(name); }

  void Create(const std::string& name) {
    // A creation removes whatever stood under the name and makes a new file.
    const std::string key = Touch(name);
    if (!IsDirectory(ParentOf(key))) return;  // the creation will fail
    Keep(key);
    nodes_.emplace_back();
    live_[key] = static_cast<int>(nodes_.size()) - 1;
  }

  void Delete(const std::string& name) {
    const std::string key = Touch(name);
    Keep(key);
    live_[key] = kNoFile;
  }

  void Rename(const std::string& from, const std::string& to) {
    const std::string from_key = Touch(from);
    const std::string to_key = Touch(to);
    if (live_[from_key] < 0) return;  // the rename will fail
    Keep(to_key);
    live_[to_key] = live_[from_key];
    live_[from_key] = kNoFile;
  }

  void Sync(const std::string& name) {
    const std::string key = Touch(name);
    const int node = live_[key];
    if (node < 0) return;
    if (auto content = ReadFile(key)) nodes_[static_cast<std::size_t>(node)] = std::move(*content);
  }

  void SyncDirectory(const std::string& dir) {
    const std::string dir_key = Key(dir);
    for (const auto& [name, node] : live_) {
      if (ParentOf(name) == dir_key) durable_[name] = node;
    }
  }

  // Puts every touched name back to what a power cut would have left.
  void Restore(bool lose_directory_changes) const {
    const std::map<std::string, int>& wanted = lose_directory_changes ? durable_ : live_;
    // Where each file is now: under a name, or under its hidden link.
    std::map<int, std::string> at;
    for (const auto& [node, link] : kept_) at[node] = link;
    for (const auto& [name, node] : live_) {
      if (node >= 0) at[node] = name;
    }
    // Files to go under another name are moved aside first, so that no
    // move overwrites a file still to be moved.
    std::map<std::string, std::string> staged;
    for (const auto& [name, node] : wanted) {
      const auto it = node >= 0 ? at.find(node) : at.end();
      if (it == at.end() || it->second == name) continue;
      const std::string aside = name + ".crash-move";
      if (::rename(it->second.c_str(), aside.c_str()) == 0) staged[name] = aside;
    }
    for (const auto& [name, node] : wanted) {
      if (node < 0) ::unlink(name.c_str());
    }
    for (const auto& [name, aside] : staged) ::rename(aside.c_str(), name.c_str());
    for (const auto& [name, node] : wanted) {
      if (node < 0) continue;
      const std::string& content = nodes_[static_cast<std::size_t>(node)];
      if (ReadFile(name) != content) WriteFile(name, content);
    }
    DropKept();
  }

  // Writes into `dir` what a power cut would leave of every touched name
  // that it would change, and the MANIFEST that lists them.
  void Save(const std::string& dir) const {
    const std::string prefix = dir + "/";
    std::string manifest;
    int images = 0;
    for (const auto& [name, node] : live_) {
      const std::optional<std::string> now = ReadFile(name);
      if (node < 0) {
        if (now) manifest.append(name).append("\t-\n");
        continue;
      }
      const std::string& image = nodes_[static_cast<std::size_t>(node)];
      if (now && *now == image) continue;
      const std::string file = std::to_string(images++);
      WriteFile(prefix + file, image);
      manifest.append(name).append("\t").append(file).append("\n");
    }
    WriteFile(prefix + "MANIFEST", manifest);
    DropKept();
  }

 private:
  static constexpr int kNoFile = -1;

  // Before a name that stands for a file is unlinked or replaced: a hidden
  // hard link keeps the file for the restoring.
  void Keep(const std::string& key) {
    const int node = live_[key];
    if (node < 0 || kept_.count(node) != 0) return;
    const std::string link = ParentOf(key) + "/.crash-kept-" + std::to_string(::getpid()) + "-" + std::to_string(node);
    ::unlink(link.c_str());
    if (::link(key.c_str(), link.c_str()) == 0) kept_[node] = link;
  }

  void DropKept() const {
    for (const auto& [node, link] : kept_) ::unlink(link.c_str());
  }

  // Records a name at its first sight with what the disk holds under it.
  std::string Touch(const std::string& name) {
    std::string key = Key(name);
    if (live_.count(key) != 0) return key;
    int node = kNoFile;
    if (auto content = ReadFile(key)) {
      nodes_.push_back(std::move(*content));
      node = static_cast<int>(nodes_.size()) - 1;
    }
    live_[key] = node;
    durable_[key] = node;
    return key;
  }

  // Absolute and normal, so that one file has one key however it was named.
  static std::string Key(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path.empty() ? std::string(".") : path, ec);
    if (ec) return path;
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
  }

  static std::string ParentOf(const std::string& key) {
    const auto slash = key.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : key.substr(0, slash);
  }

  static bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  static std::optional<std::string> ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    std::string content;
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
  }

  static void WriteFile(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  std::vector<std::string> nodes_;
  std::map<std::string, int> live_;
  std::map<std::string, int> durable_;
  std::map<int, std::string> kept_;  // node -> its hidden link
};

// The plan and the count are the process's, as a run of the program is one
// process; the tests also run phases in their own process, on several
// threads at once, so every use of the bookkeeping below holds g_guard.
std::mutex g_guard;
FaultPlan g_plan;
std::int64_t g_count = 0;
DurabilityRecord g_durability;
int g_trace_fd = -1;
// The operation that passed CheckFault last, for the hooks that follow it.
OpKind g_last_op = OpKind::kOther;
std::string g_last_path;

bool Tracking() { return g_plan.mode == FaultPlan::Mode::kCrash && g_plan.loss != FaultPlan::Loss::kNothing; }

const char* KindName(OpKind op) {
  switch (op) {
    case OpKind::kOpen:
      return "open";
    case OpKind::kCreate:
      return "create";
    case OpKind::kRead:
      return "read";
    case OpKind::kWrite:
      return "write";
    case OpKind::kSeek:
      return "seek";
    case OpKind::kSize:
      return "size";
    case OpKind::kTruncate:
      return "truncate";
    case OpKind::kSync:
      return "sync";
    case OpKind::kClose:
      return "close";
    case OpKind::kDelete:
      return "delete";
    case OpKind::kRename:
      return "rename";
    case OpKind::kOther:
      return "other";
  }
  return "other";
}

void Trace(OpKind op, const std::string& path) {
  if (g_trace_fd < 0) return;
  const std::string line = std::to_string(g_count) + " " + KindName(op) + " " + path + "\n";
  [[maybe_unused]] const ssize_t n = ::write(g_trace_fd, line.data(), line.size());
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void Crash() {
  switch (g_plan.loss) {
    case FaultPlan::Loss::kUnflushedData:
    case FaultPlan::Loss::kUnflushedDataAndDirectories:
      g_durability.Restore(g_plan.loss == FaultPlan::Loss::kUnflushedDataAndDirectories);
      break;
    case FaultPlan::Loss::kNothing:
      break;
    case FaultPlan::Loss::kSaved:
      g_durability.Save(g_plan.save_dir);
      break;
  }
  ::_exit(kCrashExitCode);
}

// A crash planned beyond the last operation cuts the power as the run ends,
// after everything it did.
void CrashAtExit() {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (g_plan.mode == FaultPlan::Mode::kCrash && g_plan.at > g_count) Crash();
}

void Pause() {
  const std::string& marker = g_plan.pause_file;
  if (marker.empty()) return;
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::close(fd);
  // A test that forgets the marker must not leave the process behind for
  // ever: after a minute the run goes on by itself.
  for (int waited = 0; waited < 6000 && ::access(marker.c_str(), F_OK) == 0; ++waited) ::usleep(10000);
}

}  // namespace

void SetFaultPlan(const FaultPlan& plan) {
  const std::lock_guard<std::mutex> lock(g_guard);
  g_plan = plan;
  g_count = 0;
  g_durability.Clear();
  g_last_op = OpKind::kOther;
  g_last_path.clear();
}

bool ParseFaultPlan(const std::string& text, FaultPlan* plan) {
  const auto first = text.find(':');
  if (first == std::string::npos) return false;
  const std::string mode = text.substr(0, first);
  const std::string rest = text.substr(first + 1);
  const auto second = rest.find(':');
  const std::string at = rest.substr(0, second);
  char* end = nullptr;
  FaultPlan parsed;
  parsed.at = std::strtoll(at.c_str(), &end, 10);
  if (at.empty() || *end != '\0' || parsed.at < 1) return false;
  const bool wants_error = mode == "fail-once" || mode == "fail-from" || mode == "signal";
  if (wants_error != (second != std::string::npos)) return false;
  if (wants_error) {
    const std::string error = rest.substr(second + 1);
    parsed.error = static_cast<int>(std::strtol(error.c_str(), &end, 10));
    if (error.empty() || *end != '\0' || parsed.error == 0) return false;
  }
  if (mode == "fail-once") {
    parsed.mode = FaultPlan::Mode::kFailOnce;
  } else if (mode == "fail-from") {
    parsed.mode = FaultPlan::Mode::kFailFrom;
  } else if (mode == "crash" || mode == "crash-dir" || mode == "kill") {
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = mode == "crash"       ? FaultPlan::Loss::kUnflushedData
                  : mode == "crash-dir" ? FaultPlan::Loss::kUnflushedDataAndDirectories
                                        : FaultPlan::Loss::kNothing;
  } else if (mode == "crash-save") {
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = FaultPlan::Loss::kSaved;
    const char* dir = std::getenv("DROVANE_FAULT_SAVE");
    if (dir == nullptr || *dir == '\0') return false;
    parsed.save_dir = dir;
  } else if (mode == "signal") {
    parsed.mode = FaultPlan::Mode::kSignal;
  } else if (mode == "pause") {
    parsed.mode = FaultPlan::Mode::kPause;
    const char* marker = std::getenv("DROVANE_FAULT_PAUSE");
    if (marker == nullptr || *marker == '\0') return false;
    parsed.pause_file = marker;
  } else {
    return false;
  }
  *plan = parsed;
  return true;
}

void LoadFaultPlanFromEnvironment() {
  if (const char* trace = std::getenv("DROVANE_FAULT_TRACE"); trace != nullptr && *trace != '\0') {
    g_trace_fd = ::open(trace, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
  }
  const char* value = std::getenv("DROVANE_FAULT");
  FaultPlan plan;
  if (value != nullptr && !ParseFaultPlan(value, &plan)) plan = FaultPlan{};
  SetFaultPlan(plan);
  if (plan.mode == FaultPlan::Mode::kCrash) std::atexit(CrashAtExit);
}

std::int64_t FaultOperationCount() {
  const std::lock_guard<std::mutex> lock(g_guard);
  return g_count;
}

int CheckFault(OpKind op, const std::string& path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  ++g_count;
  Trace(op, path);
  const bool here = g_count == g_plan.at;
  int error = 0;
  switch (g_plan.mode) {
    case FaultPlan::Mode::kNone:
      break;
    case FaultPlan::Mode::kFailOnce:
      if (here) error = g_plan.error;
      break;
    case FaultPlan::Mode::kFailFrom:
      if (g_count >= g_plan.at) error = g_plan.error;
      break;
    case FaultPlan::Mode::kCrash:
      if (here) Crash();
      break;
    case FaultPlan::Mode::kPause:
      if (here) Pause();
      break;
    case FaultPlan::Mode::kSignal:
      if (here) ::raise(g_plan.error);
      break;
  }
  if (error != 0) return error;
  g_last_op = op;
  g_last_path = path;
  // A directory flush is made here, once it is sure to be carried out; the
  // layer has no hook of its own for it.
  if (Tracking() && op == OpKind::kSync && IsDirectoryPath(path)) g_durability.SyncDirectory(path);
  return 0;
}

void NoteWrite(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (Tracking()) g_durability.Write(host_path);
}

void NoteCreate(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (!Tracking()) return;
  switch (g_last_op) {
    case OpKind::kDelete:
      g_durability.Delete(host_path);
      break;
    case OpKind::kRename:
      if (const auto from = HostPath(g_last_path)) g_durability.Rename(*from, host_path);
      break;
    default:
      g_durability.Create(host_path);
      break;
  }
}

void NoteSync(const std::string& host_path) {
  const std::lock_guard<std::mutex> lock(g_guard);
  if (Tracking()) g_durability.Sync(host_path);
}

std::int64_t FaultFreeSpace(std::int64_t bytes) {
  const char* limit = std::getenv("DROVANE_FAULT_FREE_SPACE");
  if (limit == nullptr || *limit == '\0') return bytes;
  char* end = nullptr;
  const long long most = std::strtoll(limit, &end, 10);
  return *end == '\0' && most >= 0 && most < bytes ? most : bytes;
}

double FaultMonotonicSeconds(double seconds) {
  static const double step = [] {
    const char* text = std::getenv("DROVANE_FAULT_CLOCK_STEP");
    if (text == nullptr || *text == '\0') return 0.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return *end == '\0' && value > 0 ? value : 0.0;
  }();
  if (step == 0.0) return seconds;
  static std::atomic<std::int64_t> readings{0};
  return step * static_cast<double>(++readings);
}

}  // namespace drovane::platform

#endif
