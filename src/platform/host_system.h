// The operating system of the host: each operation is the system call of
// the POSIX or Windows twins, with nothing counted, failed or held back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/operating_system.h"

namespace drovane::platform {

class HostSystem final : public OperatingSystem {
 public:
  HostSystem() = default;
  ~HostSystem() override;
  HostSystem(const HostSystem&) = delete;
  HostSystem& operator=(const HostSystem&) = delete;

  int OpenFile(const std::string& path, OpenMode mode, OpenedFile* file) override;
  int CreateFile(const std::string& path, const std::string& replaces, OpenedFile* file) override;
  int ReadAt(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) override;
  int WriteAt(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) override;
  int StartWriteBack(const OpenedFile& file, std::int64_t offset, std::int64_t size, bool* unsupported) override;
  int MeasureFile(const OpenedFile& file, std::int64_t* bytes) override;
  int CutFile(const OpenedFile& file, std::int64_t bytes, std::int64_t unless_longer_than,
              std::int64_t* grown_to) override;
  int FlushFile(const OpenedFile& file, bool data_only) override;
  int FlushFiles(std::span<const OpenedFile* const> files, bool data_only, std::size_t* failed) override;
  int CloseFile(const OpenedFile& file) override;
  int DeleteFile(const std::string& path) override;
  int RenameFile(const std::string& from, const std::string& to) override;
  int SyncDirectory(const std::string& dir) override;
  int IdentifyFile(const std::string& path, FileIdentity* identity) override;
  bool DirectoryExists(const std::string& path) override;
  int MakeDirectory(const std::string& path, const std::string& like) override;
  int RemoveTree(const std::string& path) override;
  int RenameDirectory(const std::string& from, const std::string& to) override;
  int LinkFile(const std::string& from, const std::string& to, bool* linked) override;
  int OpenForHold(const std::string& path, OpenedFile* file) override;
  int LockDirectory(const std::string& dir) override;
  void ReleaseDirectoryLock() override;
  int OpenTextFile(const std::string& path, bool create, OpenedFile* file) override;
  int AppendText(const OpenedFile& file, std::string_view bytes) override;
  std::int64_t FreeSpace(std::string_view dir) override;
  DateTime Now() override;
  double MonotonicSeconds() override;
  std::optional<std::string> GetEnv(const char* name) override;
  void HoldStopSignals() override;
  int HeldStopSignal() override;
  void ReleaseStopSignals() override;

 private:
  NativeHandle directory_lock_ = kNoHandle;
};

}  // namespace drovane::platform
