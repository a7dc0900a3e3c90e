#include "platform/text_file.h"

#include <utility>

#include "platform/error_numbers.h"

namespace drovane::platform {

TextFile::~TextFile() {
  if (file_.handle != kNoHandle) system_->CloseFile(file_);
}

int TextFile::OpenAppend(OperatingSystem& system, const std::string& path) { return Open(system, path, false); }

int TextFile::Create(OperatingSystem& system, const std::string& path) { return Open(system, path, true); }

int TextFile::Open(OperatingSystem& system, const std::string& path, bool create) {
  if (file_.handle != kNoHandle) return err::kAccessDenied;
  if (const int e = system.OpenTextFile(path, create, &file_)) return e;
  system_ = &system;
  return 0;
}

int TextFile::Write(std::string_view bytes) {
  if (file_.handle == kNoHandle) return err::kBadHandle;
  return system_->AppendText(file_, bytes);
}

int TextFile::Close() {
  if (file_.handle == kNoHandle) return err::kBadHandle;
  return system_->CloseFile(std::exchange(file_, OpenedFile{}));
}

}  // namespace drovane::platform
