// The system-independent part of the name resolution; what a directory
// holds and what a drive stands for come from names_posix.cc or
// names_win32.cc.
#include "platform/names.h"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"

namespace drovane::platform {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

char DriveLetter(std::string_view path) { return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))); }

// Splits off a drive prefix "X:" and gives the directory standing for it.
// Returns false for a drive that is not defined.
bool ResolveDrive(std::string_view& path, std::string& base) {
  if (HasDrive(path)) {
    auto dir = DriveRoot(DriveLetter(path));
    if (!dir) return false;
    base = std::move(*dir);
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

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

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
  // Where names are told apart by case, a path that exists as spelled has
  // every directory on the way stored as given: one lookup instead of one
  // per name. Likewise when only the last name is new (a file about to be
  // created), just that name is matched. Otherwise, and always where the
  // system ignores case (so that a path exists under any spelling), name
  // by name.
  std::string spelled = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) spelled = JoinHostPath(spelled, parts[i]);
  std::string current;
  std::size_t matched = 0;
  bool as_spelled = parts.empty();
  if (!as_spelled && NamesKeepCase()) {
    if (const int e = NameExists(spelled.empty() ? std::string(".") : spelled, &as_spelled)) return e;
  }
  if (as_spelled) {
    current = std::move(spelled);
    matched = parts.empty() ? 0 : parts.size() - 1;
  } else {
    current = std::move(base);
  }
  for (std::size_t i = matched; i < parts.size(); ++i) {
    std::string stored;
    if (const int e = StoredSpelling(current, parts[i], &stored)) return e;
    current = JoinHostPath(current, stored);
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
  if (!HasDrive(path) || DriveRoot(DriveLetter(path))) return std::nullopt;
  return DriveLetter(path);
}

char SeparatorFor(std::string_view dir) {
  const bool has_backslash = dir.find('\\') != std::string_view::npos;
  const bool has_slash = dir.find('/') != std::string_view::npos;
  return has_backslash && !has_slash ? '\\' : '/';
}

}  // namespace drovane::platform
