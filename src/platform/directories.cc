#include "platform/directories.h"

#include <string>

#include "platform/directories_system.h"
#include "platform/error_numbers.h"
#include "platform/fault_injection.h"
#include "platform/names.h"

namespace drovane::platform {

bool DirectoryExists(const std::string& path) {
  std::string host;
  return ResolveHostPath(path, &host) == 0 && IsHostDirectory(host);
}

int MakeDirectory(const std::string& path, const std::string& like) {
  if (const int e = CheckFault(OpKind::kCreate, path)) return e;
  std::string host;
  std::string host_like;
  if (const int e = ResolveHostPath(path, &host)) return e;
  if (const int e = ResolveHostPath(like.empty() ? std::string(".") : like, &host_like)) return e;
  return MakeHostDirectory(host, path, host_like);
}

int RemoveTree(const std::string& path) {
  if (const int e = CheckFault(OpKind::kDelete, path)) return e;
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  return RemoveHostTree(host, path);
}

int RenameDirectory(const std::string& from, const std::string& to) {
  if (const int e = CheckFault(OpKind::kRename, from)) return e;
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  return RenameHostDirectory(host_from, host_to, from);
}

int LinkFile(const std::string& from, const std::string& to, bool* linked) {
  *linked = false;
  if (const int e = CheckFault(OpKind::kLink, to)) return e;
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  NoteLink(host_from, host_to);
  return LinkHostFile(host_from, host_to, to, linked);
}

}  // namespace drovane::platform
