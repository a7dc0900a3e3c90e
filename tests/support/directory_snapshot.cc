/*
 * Records a directory as a map from relative name to entry, and describes in words how two such
 * maps differ. SnapshotOf walks the directory and hands each entry it keeps to EntryOf, which has
 * one version for Windows and one for POSIX. SameSnapshot turns the text of SnapshotDifference
 * into a test result, where an empty text means equal. Both snapshots should be taken with the
 * same options, since an entry left out or renamed on one side is reported as a difference.
 */
#include "support/directory_snapshot.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "board_builder/base_files.h"

namespace drovane::fixture {
namespace {

namespace fs = std::filesystem;

std::string Upper(std::string s) {
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char above 127 may become.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool IsTmpCopy(const std::string& name) {
  const std::string upper = Upper(name);
  // The length must exceed 4, so a file named just ".tmp" does not count as a copy.
  return upper.size() > 4 && upper.compare(upper.size() - 4, 4, ".TMP") == 0;
}

const char* KindName(SnapshotEntry::Kind kind) {
  switch (kind) {
    case SnapshotEntry::Kind::kFile:
      return "a file";
    case SnapshotEntry::Kind::kDirectory:
      return "a directory";
    case SnapshotEntry::Kind::kLink:
      return "a link";
    case SnapshotEntry::Kind::kPipe:
      return "a pipe";
    case SnapshotEntry::Kind::kOther:
      // Leaves the switch for the return below, which also catches a value outside the
      // enumeration.
      break;
  }
  return "something else";
}

std::string Octal(unsigned mode) {
  // Room for any 32-bit value: at most 11 octal digits and the terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// How `got` differs from `want`, one clause each, for the entry `name`.
std::string EntryDifference(const std::string& name, const SnapshotEntry& got, const SnapshotEntry& want) {
  std::string out;
  if (got.kind != want.kind) {
    // Entries of different kinds have nothing else worth comparing, so this clause stands alone.
    return " " + name + " is " + KindName(got.kind) + ", want " + KindName(want.kind) + ";";
  }
  if (got.bytes != want.bytes) {
    // Both ends are passed, so a shorter file is not read past its end. With "abcd" wanted and
    // "ab" found, the mismatch is at byte 2, reported with 2 bytes against 4.
    const auto at = std::mismatch(want.bytes.begin(), want.bytes.end(), got.bytes.begin(), got.bytes.end());
    out += " " + name + " differs at byte " + std::to_string(at.first - want.bytes.begin()) + " (" +
           std::to_string(got.bytes.size()) + " bytes, want " + std::to_string(want.bytes.size()) + ");";
  }
  if (got.target != want.target) out += " " + name + " points at " + got.target + ", want " + want.target + ";";
  if (got.written != want.written) out += " " + name + " was written since;";
  if (got.mode != want.mode) out += " " + name + " has mode " + Octal(got.mode) + ", want " + Octal(want.mode) + ";";
  if (got.owner != want.owner || got.group != want.group) {
    out += " " + name + " belongs to " + std::to_string(got.owner) + ":" + std::to_string(got.group) + ", want " +
           std::to_string(want.owner) + ":" + std::to_string(want.group) + ";";
  }
  return out;
}

}  // namespace

#ifdef _WIN32
// Windows has no owners or mode bits to compare: the permissions are the
// read-only attribute as the library shows it, the owner and group zero.
SnapshotEntry EntryOf(const fs::path& path, const SnapshotOptions& options) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A missing path can show as an error code or only as the not_found status, so both are tested
  // and the message has a text either way.
  if (ec || status.type() == fs::file_type::not_found) {
    throw std::runtime_error("cannot read " + path.string() + ": " + (ec ? ec.message() : "not found"));
  }
  SnapshotEntry entry;
  switch (status.type()) {
    case fs::file_type::regular:
      entry.kind = SnapshotEntry::Kind::kFile;
      entry.bytes = ReadBytes(path);
      break;
    case fs::file_type::directory:
      entry.kind = SnapshotEntry::Kind::kDirectory;
      break;
    case fs::file_type::symlink:
      entry.kind = SnapshotEntry::Kind::kLink;
      entry.target = fs::read_symlink(path).generic_string();
      break;
    default:
      entry.kind = SnapshotEntry::Kind::kOther;
      break;
  }
  // last_write_time follows links, so asking it of a link would give the target's time, or throw
  // if the target is gone.
  if (options.times && entry.kind != SnapshotEntry::Kind::kLink) entry.written = fs::last_write_time(path);
  if (options.permissions) entry.mode = static_cast<unsigned>(status.permissions() & fs::perms::mask);
  return entry;
}
#else
SnapshotEntry EntryOf(const fs::path& path, const SnapshotOptions& options) {
  struct stat st {};
  // lstat describes a link itself, where stat would describe its target and the link branch below
  // could never be taken.
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string() + ": " + std::strerror(errno));
  SnapshotEntry entry;
  if (S_ISREG(st.st_mode)) {
    entry.kind = SnapshotEntry::Kind::kFile;
    entry.bytes = ReadBytes(path);
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = SnapshotEntry::Kind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = SnapshotEntry::Kind::kLink;
    entry.target = fs::read_symlink(path).string();
  } else if (S_ISFIFO(st.st_mode)) {
    entry.kind = SnapshotEntry::Kind::kPipe;
  } else {
    entry.kind = SnapshotEntry::Kind::kOther;
  }
  // A link's own time is not asked: the tool never writes a link.
  if (options.times && entry.kind != SnapshotEntry::Kind::kLink) entry.written = fs::last_write_time(path);
  if (options.permissions) {
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type, which kind already holds.
    entry.mode = st.st_mode & 07777;
    entry.owner = st.st_uid;
    entry.group = st.st_gid;
  }
  return entry;
}
#endif

DirectorySnapshot SnapshotOf(const fs::path& dir, const SnapshotOptions& options) {
  DirectorySnapshot snapshot;
  // The walk yields only what lies inside the directory, so its own mode and owner are entered
  // here under ".".
  if (options.permissions) snapshot["."] = EntryOf(dir, options);
  const auto take = [&](const fs::directory_entry& entry) {
    // Lexically: a link is named by itself, never by what it points at.
    std::string name = entry.path().lexically_relative(dir).generic_string();
    if (options.without_tmp && IsTmpCopy(entry.path().filename().string())) return;
    // Names that differ only in case share one key after this, and the entry visited last replaces
    // the other.
    if (options.upper_case_names) name = Upper(name);
    snapshot[name] = EntryOf(entry.path(), options);
  };
  if (options.subdirectories) {
    // The recursive iterator does not descend through links to directories by default, so such a
    // link is one entry and a link cycle cannot trap the walk.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) take(entry);
  } else {
    for (const auto& entry : fs::directory_iterator(dir)) take(entry);
  }
  return snapshot;
}

std::string SnapshotDifference(const DirectorySnapshot& got, const DirectorySnapshot& want) {
  std::string out;
  // The first pass finds missing and changed entries, the second those that only `got` has. Both
  // maps are needed in full, as neither pass alone shows equality.
  for (const auto& [name, entry] : want) {
    const auto it = got.find(name);
    if (it == got.end()) {
      out += " " + name + " missing;";
    } else if (!(it->second == entry)) {
      out += EntryDifference(name, it->second, entry);
    }
  }
  for (const auto& [name, entry] : got) {
    if (!want.contains(name)) out += " " + name + " should not exist (" + ::testing::PrintToString(entry) + ");";
  }
  return out;
}

::testing::AssertionResult SameSnapshot(const DirectorySnapshot& got, const DirectorySnapshot& want) {
  const std::string difference = SnapshotDifference(got, want);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the directories differ:" << difference;
}

std::ostream& operator<<(std::ostream& os, const SnapshotEntry& entry) {
  os << KindName(entry.kind);
  if (entry.kind == SnapshotEntry::Kind::kFile) os << " of " << entry.bytes.size() << " bytes";
  if (entry.kind == SnapshotEntry::Kind::kLink) os << " to " << entry.target;
  // Entries whose mode, owner and group are all zero print without this part.
  if (entry.mode != 0 || entry.owner != 0 || entry.group != 0) {
    os << ", mode " << Octal(entry.mode) << ", owner " << entry.owner << ":" << entry.group;
  }
  return os;
}

// GoogleTest finds this by argument-dependent lookup when it prints an entry, as PrintToString
// does in SnapshotDifference.
void PrintTo(const SnapshotEntry& entry, std::ostream* os) { *os << entry; }

// Returns the names in upper case, whatever their spelling on disk, so callers can compare them
// with fixed names but may not be able to open them where case matters.
std::vector<std::string> TmpFilesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".TMP") == 0) found.push_back(name);
  }
  // Directory iteration has no specified order, so sorting makes the result comparable with a
  // fixed list.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace drovane::fixture
