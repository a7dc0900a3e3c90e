#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
#ifdef _WIN32
  // No mkdtemp: a fresh name is tried until a creation succeeds, which
  // only a directory that was not there does. Slashes throughout, as the
  // program's host paths have them.
  std::string base = fs::temp_directory_path().generic_string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "drovane-%08x", static_cast<unsigned>(random()));
    const fs::path candidate = base + "/" + name;
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base);
#else
  std::string pattern = (fs::temp_directory_path() / "drovane-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  const char* keep = std::getenv("DROVANE_KEEP_TEMP");
  if (keep != nullptr && *keep != '\0' && std::strcmp(keep, "0") != 0) {
    std::fprintf(stderr, "kept %s\n", path_.string().c_str());
    return;
  }
  RestorePermissions(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace drovane::fixture
