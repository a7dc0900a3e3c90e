// The holds of this process, whatever the system; the opens, the locks and
// the identities are in file_lock_posix.cc and file_lock_win32.cc.
#include "platform/file_lock.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"
#include "platform/operating_system.h"

namespace drovane::platform {

namespace {

struct HeldKey {
  std::uint64_t device;
  std::uint64_t inode;
  NativeHandle handle;
  FileHold* owner;
};

// The files of this process's holds, for as long as they are held. One job
// runs per process, and its holds end with it; the tests hold files of
// several bases on several threads at once, so the list is only used under
// its lock.
struct HeldKeyList {
  std::mutex lock;
  std::vector<HeldKey> keys;

  std::vector<HeldKey>::iterator Find(std::uint64_t device, std::uint64_t inode) {
    return std::find_if(keys.begin(), keys.end(),
                        [&](const HeldKey& k) { return k.device == device && k.inode == inode; });
  }
};

HeldKeyList& HeldKeys() {
  static HeldKeyList held;
  return held;
}

}  // namespace

bool IsHeldByThisProcess(std::uint64_t device, std::uint64_t inode) { return HeldHandle(device, inode) != kNoHandle; }

NativeHandle HeldHandle(std::uint64_t device, std::uint64_t inode) {
  HeldKeyList& held = HeldKeys();
  const std::lock_guard<std::mutex> lock(held.lock);
  const auto it = held.Find(device, inode);
  return it == held.keys.end() ? kNoHandle : it->handle;
}

void LetGo(std::uint64_t device, std::uint64_t inode) {
  FileHold* owner = nullptr;
  {
    HeldKeyList& held = HeldKeys();
    const std::lock_guard<std::mutex> lock(held.lock);
    if (const auto it = held.Find(device, inode); it != held.keys.end()) owner = it->owner;
  }
  if (owner != nullptr) owner->Release();
}

FileHold::~FileHold() { Release(); }

FileHold::FileHold(FileHold&& other) noexcept { *this = std::move(other); }

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
    seen_ = other.seen_;
    if (handle_ != kNoHandle) {
      HeldKeyList& held = HeldKeys();
      const std::lock_guard<std::mutex> lock(held.lock);
      if (const auto it = held.Find(seen_.device, seen_.inode); it != held.keys.end()) it->owner = this;
    }
  }
  return *this;
}

int FileHold::Take(OperatingSystem& system, const std::string& path) {
  Release();
  path_ = path;
  OpenedFile opened;
  if (const int e = system.OpenForHold(path, &opened)) return e;
  const NativeHandle handle = opened.handle;
  if (handle == kNoHandle) return 0;
  FileIdentity seen;
  int e = IdentifyOpenFile(handle, &seen);
  if (e == 0 && !seen.is_regular) e = seen.is_link ? err::kSymbolicLink : err::kAccessDenied;
  if (e == 0) e = LockWholeFile(handle);
  if (e != 0) {
    CloseQuietly(handle);
    return e;
  }
  handle_ = handle;
  seen_ = seen;
  HeldKeyList& held = HeldKeys();
  const std::lock_guard<std::mutex> lock(held.lock);
  held.keys.push_back(HeldKey{seen.device, seen.inode, handle, this});
  return 0;
}

void FileHold::Release() {
  if (handle_ == kNoHandle) {
    seen_ = FileIdentity{};
    return;
  }
  {
    HeldKeyList& held = HeldKeys();
    const std::lock_guard<std::mutex> lock(held.lock);
    if (const auto it = held.Find(seen_.device, seen_.inode); it != held.keys.end()) held.keys.erase(it);
  }
  CloseQuietly(std::exchange(handle_, kNoHandle));
  seen_ = FileIdentity{};
}

}  // namespace drovane::platform
