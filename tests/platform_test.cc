// The operating-system layer: name resolution, record files and their
// error numbers, locks and free space.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "platform/terminal.h"

namespace drovane::platform {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drovane-platform-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    SetExclusiveSharing(true);
    fs::remove_all(root_);
  }
  void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string root_;
};

TEST_F(PlatformTest, NamesMatchWithoutRegardToCase) {
  fs::create_directories(root_ + "/Msg/Base");
  WriteBytes(root_ + "/Msg/Base/MsgHdr.Bbs", "x");
  // An existing file is found under its own case, through any spelling and
  // either separator.
  EXPECT_EQ(HostPath(root_ + "\\MSG\\base\\MSGHDR.BBS"), root_ + "/Msg/Base/MsgHdr.Bbs");
  EXPECT_EQ(HostPath(root_ + "/msg/BASE/msghdr.bbs"), root_ + "/Msg/Base/MsgHdr.Bbs");
  // A new file keeps the spelling given, in the matched directory.
  EXPECT_EQ(HostPath(root_ + "/MSG/BASE/MSGHDR.TMP"), root_ + "/Msg/Base/MSGHDR.TMP");
  EXPECT_EQ(HostDirectoryOf(root_ + "/msg/base/X"), root_ + "/Msg/Base");
}

TEST_F(PlatformTest, DriveLettersResolveThroughTheEnvironment) {
  fs::create_directories(root_ + "/drive/BBS");
  ::setenv("MORVA_DRIVE_Q", (root_ + "/drive").c_str(), 1);
  EXPECT_EQ(HostPath("q:\\bbs\\MSGHDR.BBS"), root_ + "/drive/BBS/MSGHDR.BBS");
  EXPECT_EQ(HostPath("Q:bbs"), root_ + "/drive/BBS");
  ::unsetenv("MORVA_DRIVE_Q");
  EXPECT_EQ(HostPath("Q:\\BBS\\"), std::nullopt);
  EXPECT_EQ(FreeSpace("Q:\\BBS\\"), -1);
}

TEST(Separators, FollowThePath) {
  EXPECT_EQ(SeparatorFor("C:\\BBS"), '\\');
  EXPECT_EQ(SeparatorFor("/srv/bbs"), '/');
  EXPECT_EQ(SeparatorFor("a\\b/c"), '/');
  EXPECT_EQ(SeparatorFor("msg"), '/');
}

TEST_F(PlatformTest, ReadDeliversWholeRecordsOnly) {
  const std::string path = root_ + "/f.dat";
  WriteBytes(path, std::string(10, 'a') + "bcd");  // three 4-byte records and one byte
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(path, 4), 0);
  std::int64_t records = 0;
  ASSERT_EQ(f.Length(&records), 0);
  EXPECT_EQ(records, 3);
  char buf[32] = {};
  std::int64_t count = 0;
  ASSERT_EQ(f.Read(buf, 2, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(f.Read(buf, 5, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(std::string(buf, 4), "aabc");
  bool at_end = false;
  ASSERT_EQ(f.AtEnd(&at_end), 0);
  EXPECT_TRUE(at_end);
  ASSERT_EQ(f.Read(buf, 5, &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(PlatformTest, WriteSeekAndTruncate) {
  const std::string path = root_ + "/f.dat";
  RecordFile f;
  ASSERT_EQ(f.Create(path, 2), 0);
  ASSERT_EQ(f.Write("aabbccdd", 4), 0);
  ASSERT_EQ(f.Seek(1), 0);
  ASSERT_EQ(f.Write("XX", 1), 0);
  ASSERT_EQ(f.Truncate(), 0);
  ASSERT_EQ(f.Close(), 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aaXX");
}

TEST_F(PlatformTest, OpenErrorsTellFileFromPath) {
  RecordFile f;
  EXPECT_EQ(f.OpenExisting(root_ + "/missing.dat", 1), err::kFileNotFound);
  EXPECT_EQ(f.OpenExisting(root_ + "/nodir/missing.dat", 1), err::kPathNotFound);
  EXPECT_EQ(f.Create(root_ + "/nodir/new.dat", 1), err::kPathNotFound);
  EXPECT_EQ(DeleteFile(root_ + "/missing.dat"), err::kFileNotFound);
}

TEST_F(PlatformTest, ExclusiveSharingRefusesAFileLockedElsewhere) {
  const std::string path = root_ + "/locked.dat";
  WriteBytes(path, "abcd");
  const int other = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  RecordFile f;
  EXPECT_EQ(f.OpenExisting(path, 1), err::kAccessDenied);
  SetExclusiveSharing(false);
  EXPECT_EQ(f.OpenExisting(path, 1), 0);
  ::close(other);
}

TEST_F(PlatformTest, DirectoryLockExcludesASecondHolder) {
  const int other = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(LockDirectory(root_ + "/"), err::kAccessDenied);
  ::close(other);
  EXPECT_EQ(LockDirectory(root_ + "/"), 0);
  ReleaseDirectoryLock();
  EXPECT_EQ(LockDirectory(root_ + "/absent/"), err::kPathNotFound);
}

TEST_F(PlatformTest, FreeSpaceComesFromTheNearestExistingDirectory) {
  const std::int64_t here = FreeSpace(root_);
  EXPECT_GT(here, 0);
  // A directory that does not exist yet lies on the file system of its
  // nearest existing parent.
  const std::int64_t below = FreeSpace(root_ + "/not/there/yet/");
  EXPECT_GT(below, 0);
  EXPECT_GT(FreeSpace(""), 0);
}

TEST_F(PlatformTest, RenameReplacesTheTargetAndFollowsItsCase) {
  WriteBytes(root_ + "/MsgHdr.Bbs", "old");
  WriteBytes(root_ + "/MSGHDR.TMP", "new");
  ASSERT_EQ(RenameFile(root_ + "/MSGHDR.TMP", root_ + "/MSGHDR.BBS"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/MSGHDR.TMP"));
  std::ifstream in(root_ + "/MsgHdr.Bbs", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

TEST(Cp437, ConvertsTheUpperHalfToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\xFE OK\r\n"), "\u25A0 OK\r\n");
  EXPECT_EQ(Cp437ToUtf8("\x80\xE1\xFF"), "\u00C7\u00DF\u00A0");
  EXPECT_EQ(Cp437ToUtf8(std::string("\x07", 1)), "\x07");
}

}  // namespace
}  // namespace drovane::platform
