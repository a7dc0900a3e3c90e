#include "platform/names.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"

namespace drovane::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of `dir` whose name equals `name` without regard to case, or
// `name` itself when the exact name exists or nothing matches. A directory
// that does not exist holds nothing, so `name` stands; a directory that
// cannot be read fails the lookup, as a guess could name the wrong file.
int MatchCase(const std::string& dir, const std::string& name, std::string* found) {
  *found = name;
  if (name == "." || name == ".." || Exists(Join(dir, name))) return 0;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return ErrorNumberFromErrno(errno, OpKind::kOpen);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) error = ErrorNumberFromErrno(errno, OpKind::kRead);
      break;
    }
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      *found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return error;
}

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

char DriveLetter(std::string_view path) { return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))); }

// The directory standing for the drive of `path` (which has one), or
// nothing when the drive is not defined.
const char* DriveDirectory(std::string_view path) {
  const std::string var = std::string("MORVA_DRIVE_") + DriveLetter(path);
  const char* dir = std::getenv(var.c_str());
  return dir == nullptr || *dir == '\0' ? nullptr : dir;
}

// Splits off a drive prefix "X:" and gives the directory standing for it.
// Returns false for a drive that is not defined.
bool ResolveDrive(std::string_view& path, std::string& base) {
  if (HasDrive(path)) {
    const char* dir = DriveDirectory(path);
    if (dir == nullptr) return false;
    base = dir;
    path.remove_prefix(2);
    while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
    return true;
  }
  if (!path.empty() && IsSeparator(path.front())) {
    base = "/";
    while (!path.empty() && IsSeparator(path.front())) path.remove_prefix(1);
  }
  return true;
}

}  // namespace

int ResolveHostPath(std::string_view path, std::string* host) {
  std::string base;
  if (!ResolveDrive(path, base)) return err::kPathNotFound;
  const bool trailing = !path.empty() && IsSeparator(path.back());
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < path.size();) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  // When the path exists as spelled, so does every directory on the way,
  // and each name would be kept as given: one lookup instead of one per
  // name. Likewise when only the last name is new (a file about to be
  // created), just that name is matched. Otherwise name by name.
  std::string spelled = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) spelled = Join(spelled, parts[i]);
  std::string current;
  std::size_t matched = 0;
  if (parts.empty() || Exists(spelled.empty() ? std::string(".") : spelled)) {
    current = std::move(spelled);
    matched = parts.empty() ? 0 : parts.size() - 1;
  } else {
    current = std::move(base);
  }
  for (std::size_t i = matched; i < parts.size(); ++i) {
    std::string stored;
    if (const int e = MatchCase(current, parts[i], &stored)) return e;
    current = Join(current, stored);
  }
  if (trailing && !current.empty() && current.back() != '/') current += '/';
  *host = std::move(current);
  return 0;
}

std::optional<std::string> HostPath(std::string_view path) {
  std::string host;
  if (ResolveHostPath(path, &host) != 0) return std::nullopt;
  return host;
}

std::optional<std::string> HostDirectoryOf(std::string_view path) {
  auto host = HostPath(path);
  if (!host) return std::nullopt;
  std::string& p = *host;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return p.substr(0, slash);
}

std::optional<char> UndefinedDrive(std::string_view path) {
  if (!HasDrive(path) || DriveDirectory(path) != nullptr) return std::nullopt;
  return DriveLetter(path);
}

char SeparatorFor(std::string_view dir) {
  const bool has_backslash = dir.find('\\') != std::string_view::npos;
  const bool has_slash = dir.find('/') != std::string_view::npos;
  return has_backslash && !has_slash ? '\\' : '/';
}

}  // namespace drovane::platform
