// The operating system as a run sees it: one object through which every
// file, directory, lock, space, clock, environment and stop-signal
// operation passes.
//
// The programs hand in the host's own (host_system.h), which does the
// system calls of the POSIX or Windows twins. A test hands in one that wraps
// it and fails an operation, ends the run there as a crash would, or drops
// what was not flushed, so that the whole run stays in the test's process.
// Each operation is one call of this interface: a test that counts the calls
// counts the run's operations.
//
// Paths are the program's own spelling (backslashes or slashes, an optional
// drive prefix, any letter case) unless they are named host paths. Every
// call returns 0 or a run-time error number (error_numbers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/native_handle.h"
#include "platform/system.h"

namespace drovane::platform {

// A file the system opened for us: its handle, the host path it was found
// under (after case matching) and its length then, in bytes.
struct OpenedFile {
  NativeHandle handle = kNoHandle;
  std::string host_path;
  std::int64_t length = 0;
};

// How an existing record file is opened (record_file.h's Sharing).
enum class OpenMode {
  kLocked,    // read and write, locked in both families unless held already
  kUnlocked,  // read and write, no lock
  kReadOnly,  // read only, no lock
};

class OperatingSystem {
 public:
  virtual ~OperatingSystem() = default;

  // Record files. Never through a symbolic link; only a plain file opens.
  virtual int OpenFile(const std::string& path, OpenMode mode, OpenedFile* file) = 0;
  // Removes whatever stands under the name and creates a new file there
  // exclusively, with the owner and access of `replaces` when that names a
  // file, else what its directory gives.
  virtual int CreateFile(const std::string& path, const std::string& replaces, OpenedFile* file) = 0;
  // Reads `size` bytes at `offset`; `*got` is short only at the end.
  virtual int ReadAt(const OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset, std::size_t* got) = 0;
  // Stores every byte at `offset`, or fails ("Disk write error" on a full
  // disk).
  virtual int WriteAt(const OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) = 0;
  // Has the system start writing `size` bytes at `offset` to disk without
  // waiting. `*unsupported` is set, and 0 returned, where the file system
  // cannot take the request; the final flush then does the work.
  virtual int StartWriteBack(const OpenedFile& file, std::int64_t offset, std::int64_t size, bool* unsupported) = 0;
  // The file's length as the system has it now.
  virtual int MeasureFile(const OpenedFile& file, std::int64_t* bytes) = 0;
  // Cuts the file to `bytes`. With `unless_longer_than` at 0 or more the
  // file is measured first, within the same operation, and left as it is
  // when it holds more than that: `*grown_to` then receives its length
  // (else -1). For a file another program may append to meanwhile.
  virtual int CutFile(const OpenedFile& file, std::int64_t bytes, std::int64_t unless_longer_than,
                      std::int64_t* grown_to) = 0;
  // Makes the file durable: its bytes, its length, and unless `data_only`
  // its modification time.
  virtual int FlushFile(const OpenedFile& file, bool data_only) = 0;
  // Makes several files durable as FlushFile does each, side by side, so
  // that their waits for the disk overlap. Returns 0, or the error of the
  // first of them in their order whose flush failed, its index in
  // `*failed`.
  virtual int FlushFiles(std::span<const OpenedFile* const> files, bool data_only, std::size_t* failed) = 0;
  virtual int CloseFile(const OpenedFile& file) = 0;

  // Names. A deletion of a missing file is "File not found"; a rename
  // replaces `to` at once, so that there is no moment without it.
  virtual int DeleteFile(const std::string& path) = 0;
  virtual int RenameFile(const std::string& from, const std::string& to) = 0;
  // Makes the creations, deletions and renames in `dir` durable (the
  // current directory when it is empty).
  virtual int SyncDirectory(const std::string& dir) = 0;
  // What `path` names, without following a link; a missing name is no
  // error.
  virtual int IdentifyFile(const std::string& path, FileIdentity* identity) = 0;
  // True when a plain file of that name exists (under any letter case; a
  // link is not followed).
  bool FileExists(const std::string& path) {
    FileIdentity identity;
    return IdentifyFile(path, &identity) == 0 && identity.is_regular;
  }

  // Directories of the program's own inside the message base directory,
  // and hard links: what a pack needs to keep the base it replaces beside
  // the new one without copying it. No link is ever followed, and nothing
  // is created over what stands under a name.
  // True when `path` names a directory itself; a link to one is not one.
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates the directory exclusively (anything under the name fails it),
  // with the permission bits, owner and group of the directory `like`
  // where the system has them and the process may give them.
  virtual int MakeDirectory(const std::string& path, const std::string& like) = 0;
  // Removes what `path` names and everything under it, a link as a link;
  // a missing name is no error.
  virtual int RemoveTree(const std::string& path) = 0;
  // Renames a directory; something standing under `to` fails the rename
  // ("access denied") rather than being replaced.
  virtual int RenameDirectory(const std::string& from, const std::string& to) = 0;
  // Gives the plain file `from` a second name `to`, created exclusively.
  // Where the file system cannot link it (no hard links, or it refuses
  // this file) nothing is made and `*linked` is false: the caller copies.
  virtual int LinkFile(const std::string& from, const std::string& to, bool* linked) = 0;

  // Holds and locks (file_lock.h). The open of a file to be held: read and
  // write, never through a link; a missing file leaves the handle kNoHandle.
  virtual int OpenForHold(const std::string& path, OpenedFile* file) = 0;
  // A non-blocking exclusive lock on a directory for as long as this
  // object lives (or until ReleaseDirectoryLock); "access denied" when
  // another process holds it.
  virtual int LockDirectory(const std::string& dir) = 0;
  virtual void ReleaseDirectoryLock() = 0;

  // Text files that lines are appended to: an existing plain file, or a
  // new one that must not exist yet.
  virtual int OpenTextFile(const std::string& path, bool create, OpenedFile* file) = 0;
  virtual int AppendText(const OpenedFile& file, std::string_view bytes) = 0;

  // Bytes this user may still write on the disk of `dir` (from its nearest
  // directory that exists), or -1 when it cannot be asked.
  virtual std::int64_t FreeSpace(std::string_view dir) = 0;
  virtual DateTime Now() = 0;
  // Seconds on a clock that never jumps.
  virtual double MonotonicSeconds() = 0;
  virtual std::optional<std::string> GetEnv(const char* name) = 0;

  // Stop signals (stop_signals.h): from HoldStopSignals on, one is only
  // noted, for the run to stop at its next safe point.
  virtual void HoldStopSignals() = 0;
  // The first one noted since, or 0.
  virtual int HeldStopSignal() = 0;
  virtual void ReleaseStopSignals() = 0;
};

}  // namespace drovane::platform
