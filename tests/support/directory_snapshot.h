// What a directory holds, entry by entry, to show that a run changed nothing
// or that two runs left the same files, and to say which entry differs and
// how when they do not.
//
//   const fx::DirectorySnapshot before = fx::SnapshotOf(base.msg_dir);
//   ... a run that must not write ...
//   EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(base.msg_dir), before));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace drovane::fixture {

// What a snapshot asks of each entry beyond its kind, a file's bytes and a
// link's target, which it always keeps, and which entries it takes.
struct SnapshotOptions {
  bool subdirectories = false;    // the whole tree, by paths relative to the directory
  bool times = false;             // modification times
  bool permissions = false;       // permission bits, owner and group; the directory itself too, as "."
  bool without_tmp = false;       // leave out the .TMP copies that a failed normal pack may leave
  bool upper_case_names = false;  // names in upper case, as the tool compares them
};

// One entry as lstat sees it: a link is never followed. What the options
// leave out stays zero, so it compares equal.
struct SnapshotEntry {
  enum class Kind { kFile, kDirectory, kLink, kPipe, kOther };

  Kind kind = Kind::kFile;
  std::vector<std::uint8_t> bytes;  // of a file
  std::string target;               // of a link
  std::filesystem::file_time_type written{};
  unsigned mode = 0;  // the permission bits
  unsigned owner = 0;
  unsigned group = 0;

  bool operator==(const SnapshotEntry&) const = default;
};

// The entries by name.
using DirectorySnapshot = std::map<std::string, SnapshotEntry>;

DirectorySnapshot SnapshotOf(const std::filesystem::path& dir, const SnapshotOptions& options = {});

// One entry, the way SnapshotOf records it; throws std::runtime_error when
// lstat fails.
SnapshotEntry EntryOf(const std::filesystem::path& path, const SnapshotOptions& options = {});

// Empty when the two are the same; else each difference in a line, as
// " MSGHDR.BBS differs at byte 40 (560 bytes, want 600); USERS.TMP should
// not exist;".
std::string SnapshotDifference(const DirectorySnapshot& got, const DirectorySnapshot& want);

// SnapshotDifference for EXPECT_TRUE.
::testing::AssertionResult SameSnapshot(const DirectorySnapshot& got, const DirectorySnapshot& want);

// For gtest messages: the kind, the size or target, the mode and owner, never
// every byte.
std::ostream& operator<<(std::ostream& os, const SnapshotEntry& entry);
void PrintTo(const SnapshotEntry& entry, std::ostream* os);

// The names of the .TMP files in `dir` (a pack's new copies, which must not
// outlive it), upper-cased and sorted.
std::vector<std::string> TmpFilesIn(const std::filesystem::path& dir);

}  // namespace drovane::fixture
