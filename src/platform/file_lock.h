// Locks on whole files, and what a file was when it was locked.
//
// The board software locks a file of the base while it appends to it, with
// either of the two lock families of this system: a BSD flock or a POSIX
// record lock. A file Drovane locks gets both, over the whole file, so that
// a board using either one waits for it or fails, and a board holding
// either one makes Drovane fail with "access denied".
//
// A job holds the base files it uses for as long as it uses them. A second
// lock by the same process on another descriptor of the file conflicts with
// its own, so the files a job holds are opened by its phases without a lock
// (record_file.h asks IsHeldByThisProcess).
#pragma once

#include <cstdint>
#include <string>

#include "platform/native_handle.h"

namespace drovane::platform {

class OperatingSystem;

// What a name stood for at one moment: enough to tell whether anybody has
// changed, replaced or created the file since.
struct FileIdentity {
  bool exists = false;
  bool is_link = false;     // the name is a symbolic link (never followed)
  bool is_regular = false;  // a plain file
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;      // bytes
  std::int64_t mtime_ns = 0;  // last modification
  std::uint32_t mode = 0;     // permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;

  bool SameFile(const FileIdentity& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
  // Neither created, removed, replaced nor written since `other`.
  bool Unchanged(const FileIdentity& other) const {
    if (exists != other.exists) return false;
    return !exists || (SameFile(other) && size == other.size && mtime_ns == other.mtime_ns);
  }
};

// The identity of an open file.
int IdentifyOpenFile(NativeHandle file, FileIdentity* identity);

// Locks the open file (opened for writing) in both lock families, without
// waiting. Held elsewhere: "access denied". On Windows the share mode of
// the open is the lock, and this does nothing.
int LockWholeFile(NativeHandle file);

// True when this process holds the file with this device and inode through
// a FileHold.
bool IsHeldByThisProcess(std::uint64_t device, std::uint64_t inode);
// The handle of that hold, or kNoHandle: on Windows a hold's share mode
// keeps out every other open, this process's own too, so the phases work
// through a duplicate of it.
NativeHandle HeldHandle(std::uint64_t device, std::uint64_t inode);
// Ends this process's hold of that file, if there is one: Windows cannot
// replace a name while the file under it is open, so a rename over a held
// file lets it go first (the file is gone with the rename).
void LetGo(std::uint64_t device, std::uint64_t inode);

// One file held locked until the hold ends.
class FileHold {
 public:
  FileHold() = default;
  ~FileHold();
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  FileHold(FileHold&& other) noexcept;
  FileHold& operator=(FileHold&& other) noexcept;

  // Opens `path` for reading and writing, never through a symbolic link,
  // and locks it. A missing file is held as missing (0 is returned and
  // Seen().exists is false), so that its later creation shows as a change.
  int Take(OperatingSystem& system, const std::string& path);
  void Release();

  // The file as it was when it was locked.
  const FileIdentity& Seen() const { return seen_; }
  const std::string& Path() const { return path_; }

 private:
  NativeHandle handle_ = kNoHandle;
  std::string path_;
  FileIdentity seen_;
};

}  // namespace drovane::platform
