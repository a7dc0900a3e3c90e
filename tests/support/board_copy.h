// A board laid out once and copied for every run of a loop.
#pragma once

#include <filesystem>

#include "board_builder/board_builder.h"

namespace drovane::fixture {

// A copy of `from` under `root`, replacing whatever was there, each file
// with its modification time (which tells an interrupted replacement
// whether the board wrote since). The board must name its message base by
// a relative MsgPath, so that the copy is a board of its own.
inline Layout CopyBoard(const Layout& from, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::remove_all(root);
  fs::copy(from.root, root, fs::copy_options::recursive);
  for (const auto& entry : fs::recursive_directory_iterator(from.root)) {
    if (entry.is_regular_file())
      fs::last_write_time(root / fs::relative(entry.path(), from.root), entry.last_write_time());
  }
  Layout copy = from;
  copy.root = root;
  copy.sys_dir = root / fs::relative(from.sys_dir, from.root);
  copy.msg_dir = root / fs::relative(from.msg_dir, from.root);
  copy.work_dir = root / fs::relative(from.work_dir, from.root);
#ifdef _WIN32
  // Slashes throughout, as the builder spells a layout.
  for (fs::path* dir : {&copy.root, &copy.sys_dir, &copy.msg_dir, &copy.work_dir}) *dir = dir->generic_string();
#endif
  return copy;
}

}  // namespace drovane::fixture
