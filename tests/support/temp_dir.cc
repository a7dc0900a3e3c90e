#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace drovane::fixture {

namespace fs = std::filesystem;

namespace {

// Gives the owner full access to everything below `path`, so that a test
// that took permissions away cannot make the removal fail.
void RestorePermissions(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || fs::is_symlink(status)) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  if (!fs::is_directory(status)) return;
  for (const auto& entry : fs::directory_iterator(path, ec)) RestorePermissions(entry.path());
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "drovane-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  const char* keep = std::getenv("DROVANE_KEEP_TEMP");
  if (keep != nullptr && *keep != '\0' && std::strcmp(keep, "0") != 0) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  RestorePermissions(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace drovane::fixture
