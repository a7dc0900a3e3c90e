// The fault points' system side on POSIX: what a power cut would leave of
// the files a run touched, the end of the process, the pause and the trace.
#include "platform/fault_injection.h"

#ifdef DROVANE_FAULT_INJECTION

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/fault_injection_system.h"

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

  // A hard link: a second name for the file, whose content is as durable
  // as the file's own. Kept as a node of its own holding that content, so
  // that the restoring never needs one file under two names.
  void Link(const std::string& from, const std::string& to) {
    const std::string from_key = Touch(from);
    const std::string to_key = Touch(to);
    const int node = live_[from_key];
    if (node < 0 || live_[to_key] >= 0) return;  // the link will fail
    nodes_.push_back(nodes_[static_cast<std::size_t>(node)]);
    live_[to_key] = static_cast<int>(nodes_.size()) - 1;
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

DurabilityRecord g_durability;
int g_trace_fd = -1;

}  // namespace

bool TracksDurability() { return true; }
void DurabilityClear() { g_durability.Clear(); }
void DurabilityWrite(const std::string& name) { g_durability.Write(name); }
void DurabilityCreate(const std::string& name) { g_durability.Create(name); }
void DurabilityDelete(const std::string& name) { g_durability.Delete(name); }
void DurabilityRename(const std::string& from, const std::string& to) { g_durability.Rename(from, to); }
void DurabilityLink(const std::string& from, const std::string& to) { g_durability.Link(from, to); }
void DurabilitySync(const std::string& name) { g_durability.Sync(name); }
void DurabilitySyncDirectory(const std::string& dir) { g_durability.SyncDirectory(dir); }
void DurabilityRestore(bool lose_directory_changes) { g_durability.Restore(lose_directory_changes); }
void DurabilitySave(const std::string& dir) { g_durability.Save(dir); }

bool IsDirectoryPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void EndProcess(int code) { ::_exit(code); }

void PauseOn(const std::string& marker) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ::close(fd);
  // A test that forgets the marker must not leave the process behind for
  // ever: after a minute the run goes on by itself.
  for (int waited = 0; waited < 6000 && ::access(marker.c_str(), F_OK) == 0; ++waited) ::usleep(10000);
}

void OpenTrace(const char* path) {
  g_trace_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
}

void WriteTrace(const std::string& line) {
  if (g_trace_fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(g_trace_fd, line.data(), line.size());
}

}  // namespace drovane::platform

#endif
