// The power-cut record on POSIX. A power cut keeps each file itself (its
// inode, its modification time when its content is unchanged), so the
// restoring moves files rather than copying them: a file that a deletion, a
// creation or a rename is about to unlink keeps a hidden hard link beside it
// until the crash, and a file is rewritten only when its content differs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/faulty_system.h"
#include "support/power_cut_record.h"

namespace drovane::fixture {

namespace {

std::string Key(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path.empty() ? std::string(".") : path, ec);
  if (ec) return path;
  std::string key = absolute.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string ParentOf(const std::string& key) {
  const auto slash = key.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadFile(const std::string& path) {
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

void WriteFile(const std::string& path, const std::string& content) {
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

}  // namespace

bool PowerCutsSimulated() { return true; }

void PowerCutRecord::Write(const std::string& name) { Touch(name); }

void PowerCutRecord::Create(const std::string& name) {
  // A creation removes whatever stood under the name and makes a new file.
  const std::string key = Touch(name);
  if (!IsDirectory(ParentOf(key))) return;  // the creation will fail
  Keep(key);
  nodes_.emplace_back();
  live_[key] = static_cast<int>(nodes_.size()) - 1;
}

void PowerCutRecord::Delete(const std::string& name) {
  const std::string key = Touch(name);
  Keep(key);
  live_[key] = kNoFile;
}

void PowerCutRecord::Rename(const std::string& from, const std::string& to) {
  const std::string from_key = Touch(from);
  const std::string to_key = Touch(to);
  if (live_[from_key] < 0) return;  // the rename will fail
  Keep(to_key);
  live_[to_key] = live_[from_key];
  live_[from_key] = kNoFile;
}

// A second name for the file, whose content is as durable as the file's
// own: kept as a node of its own holding that content, so that the
// restoring never needs one file under two names.
void PowerCutRecord::Link(const std::string& from, const std::string& to) {
  const std::string from_key = Touch(from);
  const std::string to_key = Touch(to);
  const int node = live_[from_key];
  if (node < 0 || live_[to_key] >= 0) return;  // the link will fail
  nodes_.push_back(nodes_[static_cast<std::size_t>(node)]);
  live_[to_key] = static_cast<int>(nodes_.size()) - 1;
}

void PowerCutRecord::Sync(const std::string& name) {
  const std::string key = Touch(name);
  const int node = live_[key];
  if (node < 0) return;
  if (auto content = ReadFile(key)) nodes_[static_cast<std::size_t>(node)] = std::move(*content);
}

void PowerCutRecord::SyncDirectory(const std::string& dir) {
  const std::string dir_key = Key(dir);
  for (const auto& [name, node] : live_) {
    if (ParentOf(name) == dir_key) durable_[name] = node;
  }
}

void PowerCutRecord::Restore(bool lose_directory_changes) const {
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

void PowerCutRecord::Save(const std::string& dir) const {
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

void PowerCutRecord::Keep(const std::string& key) {
  const int node = live_[key];
  if (node < 0 || kept_.count(node) != 0) return;
  const std::string link = ParentOf(key) + "/.crash-kept-" + std::to_string(::getpid()) + "-" + std::to_string(node);
  ::unlink(link.c_str());
  if (::link(key.c_str(), link.c_str()) == 0) kept_[node] = link;
}

void PowerCutRecord::DropKept() const {
  for (const auto& [node, link] : kept_) ::unlink(link.c_str());
}

std::string PowerCutRecord::Touch(const std::string& name) {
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

}  // namespace drovane::fixture
