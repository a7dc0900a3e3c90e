// Another program holding a base file or the base directory, as the board
// software (or a second Drovane) holds it: on POSIX a whole-file flock; on
// Windows an open that shares reading and writing, as the board opens its
// files (which an open sharing neither must not get past), or for a
// directory the open the tool's own directory lock makes, sharing no
// writing.
#pragma once

#include <cstdint>
#include <filesystem>

namespace drovane::fixture {

class OtherHolder {
 public:
  explicit OtherHolder(const std::filesystem::path& path, bool directory = false);
  ~OtherHolder() { Release(); }
  OtherHolder(const OtherHolder&) = delete;
  OtherHolder& operator=(const OtherHolder&) = delete;

  // Whether the hold was taken.
  bool Held() const { return held_; }
  void Release();

 private:
  std::intptr_t handle_ = -1;  // the descriptor, or the HANDLE as an integer
  bool held_ = false;
};

}  // namespace drovane::fixture
