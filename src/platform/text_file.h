// A text file that lines are appended to (the logs), through the run's
// operating system.
#pragma once

#include <string>
#include <string_view>

#include "platform/operating_system.h"

namespace drovane::platform {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();  // closes an open file, ignoring errors
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing plain file for appending; fails when it does not
  // exist, and never follows a symbolic link ("access denied").
  int OpenAppend(OperatingSystem& system, const std::string& path);
  // Creates the file, which must not exist yet.
  int Create(OperatingSystem& system, const std::string& path);
  // Writes bytes as they are.
  int Write(std::string_view bytes);
  int Close();
  bool IsOpen() const { return file_.handle != kNoHandle; }

 private:
  int Open(OperatingSystem& system, const std::string& path, bool create);

  OperatingSystem* system_ = nullptr;
  OpenedFile file_;
};

}  // namespace drovane::platform
