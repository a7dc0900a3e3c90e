// The snapshot that the tests compare directories with: every change a run
// could make shows, and the message names the entry and what changed.
#include "support/directory_snapshot.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "board_builder/base_files.h"
#include "support/temp_dir.h"

namespace drovane::fixture {
namespace {

namespace fs = std::filesystem;

// Lays out a small directory, takes a snapshot of it, makes one change and takes another, then
// compares the text of the difference with the exact words expected. A table of cases pairs each
// change with the options that should reveal or hide it, and one parameterized test runs the whole
// table. The tests below it cover spelling of names, permissions and ownership, which need their
// own set-up. In every comparison the newer snapshot goes first and the expected one second, since
// the "want" half of a message is read from the second.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Why a case cannot run on Windows: there a mode is only the read-only
// attribute, and a link of the test is one wine shows as its target.
constexpr const char* kModeBits = "Windows has no permission bits";
constexpr const char* kLinks = "links are POSIX's here: wine shows a link as what it points at";

// MSGHDR.BBS, USERS.BBS and (on POSIX) a link beside them, as a base
// directory holds them.
void Lay(const fs::path& dir) {
  // The lengths matter: the table's messages quote 7 bytes for this file and 5 for USERS.BBS.
  WriteBytes(dir / "MSGHDR.BBS", Bytes("headers"));
  WriteBytes(dir / "USERS.BBS", Bytes("users"));
#ifndef _WIN32
  // Set outright so that the umask of whoever runs the tests cannot alter the "want 0600" of the
  // mode case.
  fs::permissions(dir / "USERS.BBS", static_cast<fs::perms>(0600));
  // The target is stored as this relative text, and the retargeting case expects it back
  // unresolved as "want MSGHDR.BBS".
  fs::create_symlink("MSGHDR.BBS", dir / "LINK");
#endif
}

struct ChangeCase {
  const char* name;
  // Used for the snapshots both before and after the change, so the two differ only by what the
  // change did.
  SnapshotOptions options;
  std::function<void(const fs::path&)> change;
  std::string difference;            // empty: the snapshot must not see the change
  const char* posix_only = nullptr;  // why the case does not run on Windows
};

// gtest finds this by argument-dependent lookup and prints the name instead of the bytes of the
// struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Two days back, far from the time at which a test has just written its files, so even a coarse
// file clock shows the difference.
const fs::file_time_type kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);

std::vector<ChangeCase> ChangeCases() {
  // Each difference starts with a space and ends with a semicolon, and several are simply joined.
  // Byte offsets count from zero: "headers" against "headerS" differs at 6, and "users" cut to
  // "us" differs at 2, where the shorter content ends.
  return {
      {"ByteChanged",
       {},
       [](const fs::path& d) { WriteBytes(d / "MSGHDR.BBS", Bytes("headerS")); },
       " MSGHDR.BBS differs at byte 6 (7 bytes, want 7);"},
      {"FileCut",
       {},
       [](const fs::path& d) { fs::resize_file(d / "USERS.BBS", 2); },
       " USERS.BBS differs at byte 2 (2 bytes, want 5);"},
      {"FileRemoved", {}, [](const fs::path& d) { fs::remove(d / "USERS.BBS"); }, " USERS.BBS missing;"},
      {"FileAdded",
       {},
       [](const fs::path& d) { WriteBytes(d / "MSGHDR.TMP", Bytes("new")); },
       " MSGHDR.TMP should not exist (a file of 3 bytes);"},
      {"TmpFileLeftOut",
       {.without_tmp = true},
       [](const fs::path& d) { WriteBytes(d / "msghdr.tmp", Bytes("new")); },
       ""},
      {"LinkRetargeted",
       {},
       [](const fs::path& d) {
         // The old link has to go first, because create_symlink fails on a name that exists.
         fs::remove(d / "LINK");
         fs::create_symlink("USERS.BBS", d / "LINK");
       },
       " LINK points at USERS.BBS, want MSGHDR.BBS;",
       kLinks},
      {"LinkReplacedByAFile",
       {},
       [](const fs::path& d) {
         fs::remove(d / "LINK");
         // These are the same bytes that the link led to, so a snapshot that followed links would
         // miss the change.
         WriteBytes(d / "LINK", Bytes("headers"));
       },
       " LINK is a file, want a link;",
       kLinks},
      {"DirectoryAppeared",
       {},
       [](const fs::path& d) { fs::create_directory(d / "SUB"); },
       " SUB should not exist (a directory);"},
      {"FileInASubdirectory",
       {.subdirectories = true},
       [](const fs::path& d) {
         // The directory and the file in it are reported as two entries, the directory first.
         fs::create_directory(d / "SUB");
         WriteBytes(d / "SUB" / "X", Bytes("x"));
       },
       " SUB should not exist (a directory); SUB/X should not exist (a file of 1 bytes);"},
      {"TimeSeenWhenAsked",
       {.times = true},
       [](const fs::path& d) { fs::last_write_time(d / "USERS.BBS", kLongAgo); },
       " USERS.BBS was written since;"},
      {"TimeIgnoredOtherwise", {}, [](const fs::path& d) { fs::last_write_time(d / "USERS.BBS", kLongAgo); }, ""},
      {"ModeSeenWhenAsked",
       {.permissions = true},
       [](const fs::path& d) { fs::permissions(d / "USERS.BBS", static_cast<fs::perms>(0644)); },
       " USERS.BBS has mode 0644, want 0600;",
       kModeBits},
      {"ModeOfTheDirectoryItself",
       {.permissions = true},
       [](const fs::path& d) { fs::permissions(d, static_cast<fs::perms>(0750)); },
       " . has mode 0750, want 0700;",
       kModeBits},
      {"ModeIgnoredOtherwise",
       {},
       [](const fs::path& d) { fs::permissions(d / "USERS.BBS", static_cast<fs::perms>(0644)); },
       ""},
  };
}

class SnapshotSees : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SnapshotSees, TheChangeAndNamesIt) {
  const ChangeCase& c = GetParam();
#ifdef _WIN32
  // Leaves the test before anything is laid out; the cases without a reason still run on Windows.
  if (c.posix_only != nullptr) GTEST_SKIP() << c.posix_only;
#endif
  TempDir temp;
  const fs::path dir = temp.path() / "base";
  fs::create_directory(dir);
#ifndef _WIN32
  // Fixes the mode that the "." entry is compared with, again whatever the umask.
  fs::permissions(dir, static_cast<fs::perms>(0700));
#endif
  Lay(dir);
  const DirectorySnapshot before = SnapshotOf(dir, c.options);
  // Without a change in between there must be no difference, or the one found below could not be
  // put down to the change.
  EXPECT_TRUE(SameSnapshot(SnapshotOf(dir, c.options), before)) << "a second look at the same directory";
  c.change(dir);
  const DirectorySnapshot after = SnapshotOf(dir, c.options);
  EXPECT_EQ(SnapshotDifference(after, before), c.difference);
  // The yes-or-no comparison must agree with the text: equal exactly when no difference is
  // expected.
  EXPECT_EQ(static_cast<bool>(SameSnapshot(after, before)), c.difference.empty());
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Changes, SnapshotSees, ::testing::ValuesIn(ChangeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Two directories are needed, as a file system that ignores case would take both spellings for one
// file. With the option the entries meet under the upper-case key; without it the same files count
// as different.
TEST(DirectorySnapshot, UpperCaseNamesMeetWhateverTheSpelling) {
  TempDir lower;
  TempDir upper;
  WriteBytes(lower.path() / "msghdr.bbs", Bytes("headers"));
  WriteBytes(upper.path() / "MSGHDR.BBS", Bytes("headers"));
  const DirectorySnapshot a = SnapshotOf(lower.path(), {.upper_case_names = true});
  EXPECT_TRUE(SameSnapshot(a, SnapshotOf(upper.path(), {.upper_case_names = true})));
  // Stops here if the key is absent, since at() would throw.
  ASSERT_TRUE(a.contains("MSGHDR.BBS"));
  EXPECT_EQ(a.at("MSGHDR.BBS").bytes, Bytes("headers"));
  EXPECT_FALSE(SameSnapshot(SnapshotOf(lower.path()), SnapshotOf(upper.path())));
}

#ifdef _WIN32
// What a Windows snapshot sees of the permissions: the read-only attribute.
TEST(DirectorySnapshot, ReadOnlyFilesDifferWhenAsked) {
  TempDir temp;
  WriteBytes(temp.path() / "USERS.BBS", Bytes("users"));
  const DirectorySnapshot before = SnapshotOf(temp.path(), {.permissions = true});
  // Takes away every write bit, which Windows keeps as the read-only attribute: 0666 becomes 0444.
  fs::permissions(temp.path() / "USERS.BBS", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const DirectorySnapshot after = SnapshotOf(temp.path(), {.permissions = true});
  // Made writable again once the snapshot is taken and before the check, since a read-only file
  // can resist deletion on Windows.
  fs::permissions(temp.path() / "USERS.BBS", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(SnapshotDifference(after, before), " USERS.BBS has mode 0444, want 0666;");
}

TEST(DirectorySnapshot, OwnerAndGroupAreKeptWhenAsked) {
  GTEST_SKIP() << "Windows files have no owner and group ids: the snapshot keeps zero";
}
#else
TEST(DirectorySnapshot, OwnerAndGroupAreKeptWhenAsked) {
  TempDir temp;
  WriteBytes(temp.path() / "USERS.BBS", Bytes("users"));
  const DirectorySnapshot with = SnapshotOf(temp.path(), {.permissions = true});
  ASSERT_TRUE(with.contains("USERS.BBS"));
  EXPECT_EQ(with.at("USERS.BBS").owner, ::getuid());
  EXPECT_EQ(with.at("USERS.BBS").group, ::getgid());
  // The owner is altered in a copy of the snapshot, because giving a real file to another user
  // takes privileges.
  DirectorySnapshot other_owner = with;
  other_owner["USERS.BBS"].owner += 1;
  // Only the owner differs, yet the message gives owner and group as a pair on both sides.
  EXPECT_EQ(SnapshotDifference(other_owner, with),
            " USERS.BBS belongs to " + std::to_string(::getuid() + 1) + ":" + std::to_string(::getgid()) + ", want " +
                std::to_string(::getuid()) + ":" + std::to_string(::getgid()) + ";");
}
#endif

}  // namespace
}  // namespace drovane::fixture
