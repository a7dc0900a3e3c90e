// The host's operating system: every operation goes to the system calls of
// the twins (record_file_*.cc, system_*.cc, file_lock_*.cc,
// stop_signals_*.cc).
#include "platform/host_system.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directories_system.h"
#include "platform/file_lock.h"
#include "platform/names.h"
#include "platform/record_file_system.h"
#include "platform/stop_signals.h"
#include "platform/system_calls.h"

namespace drovane::platform {

HostSystem::~HostSystem() { ReleaseDirectoryLock(); }

int HostSystem::OpenFile(const std::string& path, OpenMode mode, OpenedFile* file) {
  return OpenHostFile(path, mode, file);
}

int HostSystem::CreateFile(const std::string& path, const std::string& replaces, OpenedFile* file) {
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  NativeHandle handle = kNoHandle;
  if (const int e = CreateHostFile(host, path, replaces, &handle)) return e;
  *file = OpenedFile{handle, std::move(host), 0};
  return 0;
}

int HostSystem::ReadAt(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) {
  return ReadHostFile(file, bytes, size, offset, got);
}

int HostSystem::WriteAt(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  return WriteHostFile(file, bytes, size, offset);
}

int HostSystem::StartWriteBack(const OpenedFile& file, std::int64_t offset, std::int64_t size, bool* unsupported) {
  return StartHostWriteBack(file, offset, size, unsupported);
}

int HostSystem::MeasureFile(const OpenedFile& file, std::int64_t* bytes) { return MeasureHostFile(file, bytes); }

int HostSystem::CutFile(const OpenedFile& file, std::int64_t bytes, std::int64_t unless_longer_than,
                        std::int64_t* grown_to) {
  *grown_to = -1;
  if (unless_longer_than >= 0) {
    std::int64_t now = 0;
    if (const int e = MeasureHostFile(file, &now)) return e;
    if (now > unless_longer_than) {
      *grown_to = now;
      return 0;
    }
  }
  return CutHostFile(file, bytes);
}

int HostSystem::FlushFile(const OpenedFile& file, bool data_only) { return FlushHostFile(file, data_only); }

// Each file but the first on a thread of its own, the first on this one: a
// flush mostly waits for the disk, and the disk takes the writes of several
// files at once faster than one after another. A thread the system cannot
// start leaves its file to this one.
int HostSystem::FlushFiles(std::span<const OpenedFile* const> files, bool data_only, std::size_t* failed) {
  *failed = 0;
  std::vector<int> results(files.size(), 0);
  std::vector<std::thread> threads;
  threads.reserve(files.size());
  for (std::size_t i = 1; i < files.size(); ++i) {
    try {
      threads.emplace_back([&results, &files, data_only, i] { results[i] = FlushHostFile(*files[i], data_only); });
    } catch (const std::system_error&) {
      results[i] = FlushHostFile(*files[i], data_only);
    }
  }
  if (!files.empty()) results[0] = FlushHostFile(*files[0], data_only);
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i] != 0) {
      *failed = i;
      return results[i];
    }
  }
  return 0;
}

int HostSystem::CloseFile(const OpenedFile& file) { return CloseHostFile(file); }

int HostSystem::DeleteFile(const std::string& path) {
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  return RemoveHostFile(host, path);
}

int HostSystem::RenameFile(const std::string& from, const std::string& to) {
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  return RenameHostFile(host_from, host_to, from, to);
}

int HostSystem::SyncDirectory(const std::string& dir) { return SyncHostDirectory(dir); }

int HostSystem::IdentifyFile(const std::string& path, FileIdentity* identity) {
  return platform::IdentifyFile(path, identity);
}

bool HostSystem::DirectoryExists(const std::string& path) {
  std::string host;
  return ResolveHostPath(path, &host) == 0 && IsHostDirectory(host);
}

int HostSystem::MakeDirectory(const std::string& path, const std::string& like) {
  std::string host;
  std::string host_like;
  if (const int e = ResolveHostPath(path, &host)) return e;
  if (const int e = ResolveHostPath(like.empty() ? std::string(".") : like, &host_like)) return e;
  return MakeHostDirectory(host, path, host_like);
}

int HostSystem::RemoveTree(const std::string& path) {
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  return RemoveHostTree(host, path);
}

int HostSystem::RenameDirectory(const std::string& from, const std::string& to) {
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  return RenameHostDirectory(host_from, host_to, from);
}

int HostSystem::LinkFile(const std::string& from, const std::string& to, bool* linked) {
  *linked = false;
  std::string host_from;
  std::string host_to;
  if (const int e = ResolveHostPath(from, &host_from)) return e;
  if (const int e = ResolveHostPath(to, &host_to)) return e;
  return LinkHostFile(host_from, host_to, to, linked);
}

int HostSystem::OpenForHold(const std::string& path, OpenedFile* file) {
  std::string host;
  if (const int e = ResolveHostPath(path, &host)) return e;
  NativeHandle handle = kNoHandle;
  if (const int e = OpenHostForHold(host, path, &handle)) return e;
  *file = OpenedFile{handle, std::move(host), 0};
  return 0;
}

int HostSystem::LockDirectory(const std::string& dir) {
  NativeHandle lock = kNoHandle;
  if (const int e = LockHostDirectory(dir, &lock)) return e;
  ReleaseDirectoryLock();
  directory_lock_ = lock;
  return 0;
}

void HostSystem::ReleaseDirectoryLock() { CloseQuietly(std::exchange(directory_lock_, kNoHandle)); }

int HostSystem::OpenTextFile(const std::string& path, bool create, OpenedFile* file) {
  return OpenHostText(path, create, file);
}

int HostSystem::AppendText(const OpenedFile& file, std::string_view bytes) { return AppendHostText(file, bytes); }

std::int64_t HostSystem::FreeSpace(std::string_view dir) { return platform::FreeSpace(dir); }

DateTime HostSystem::Now() { return platform::Now(); }

double HostSystem::MonotonicSeconds() { return platform::MonotonicSeconds(); }

std::optional<std::string> HostSystem::GetEnv(const char* name) { return platform::GetEnv(name); }

void HostSystem::HoldStopSignals() { platform::HoldStopSignals(); }

int HostSystem::HeldStopSignal() { return platform::HeldStopSignal(); }

void HostSystem::ReleaseStopSignals() { platform::ReleaseStopSignals(); }

}  // namespace drovane::platform
