// A scratch directory for a test, removed with everything in it.
//
//   fx::TempDir dir;
//   const fx::Layout base = fx::Build(description, dir.path());
#pragma once

#include <filesystem>

namespace drovane::fixture {

// A fresh directory under the system temp directory, removed with all it
// holds (permissions restored first) when the object goes. Set
// DROVANE_KEEP_TEMP=1 to keep it for a look after a failing test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace drovane::fixture
