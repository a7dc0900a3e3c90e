// The operating-system layer: name resolution, record files and their
// error numbers, locks and free space.
#include <gtest/gtest.h>
#include <stdlib.h>
#ifdef _WIN32
#include "platform/win32.h"
// After the layer's header, which brings the system's in its own way.
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "support/env.h"
#include "support/host.h"
#include "support/other_holder.h"
#include "support/temp_dir.h"

namespace drovane::platform {
namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
 protected:
  void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  fixture::TempDir dir_;
  const std::string root_ = dir_.path().string();
};

TEST_F(PlatformTest, NamesMatchWithoutRegardToCase) {
  fs::create_directories(root_ + "/Msg/Base");
  WriteBytes(root_ + "/Msg/Base/MsgHdr.Bbs", "x");
  // An existing file is found under its own case, through any spelling and
  // either separator.
  EXPECT_EQ(HostPath(root_ + "\\MSG\\base\\MSGHDR.BBS"), root_ + "/Msg/Base/MsgHdr.Bbs");
  EXPECT_EQ(HostPath(root_ + "/msg/BASE/msghdr.bbs"), root_ + "/Msg/Base/MsgHdr.Bbs");
  // The same where the directories are spelled as stored and only the
  // file's case differs, or a directory is reached through "..".
  EXPECT_EQ(HostPath(root_ + "/Msg/Base/MSGHDR.BBS"), root_ + "/Msg/Base/MsgHdr.Bbs");
  EXPECT_EQ(HostPath(root_ + "/Msg/Base/../Base/msghdr.bbs"), root_ + "/Msg/Base/../Base/MsgHdr.Bbs");
  EXPECT_EQ(HostPath(root_ + "/Msg/base/../BASE/msghdr.bbs"), root_ + "/Msg/Base/../Base/MsgHdr.Bbs");
  // A new file keeps the spelling given, in the matched directory.
  EXPECT_EQ(HostPath(root_ + "/MSG/BASE/MSGHDR.TMP"), root_ + "/Msg/Base/MSGHDR.TMP");
  EXPECT_EQ(HostPath(root_ + "/Msg/Base/MSGHDR.TMP"), root_ + "/Msg/Base/MSGHDR.TMP");
  EXPECT_EQ(HostDirectoryOf(root_ + "/msg/base/X"), root_ + "/Msg/Base");
}

// A directory that cannot be read while a name's case is matched fails the
// lookup with its error number: guessing the name as written could open or
// create the wrong file. Here the process runs out of descriptors, so the
// directory cannot be opened.
TEST_F(PlatformTest, ADirectoryThatCannotBeReadFailsTheNameLookup) {
#ifdef _WIN32
  GTEST_SKIP() << "the descriptor limit that makes the directory unreadable is POSIX's (setrlimit)";
#else
  fs::create_directories(root_ + "/Msg");
  WriteBytes(root_ + "/Msg/MsgHdr.Bbs", "x");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string host;
  const int looked_up = ResolveHostPath(root_ + "/Msg/MSGHDR.BBS", &host);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(looked_up, err::kTooManyOpenFiles);
  EXPECT_TRUE(host.empty()) << host;
#endif
}

// A probe of a name that fails otherwise than by absence fails the lookup
// with its error number: taken for absence, it would send the case match
// to the directory's listing, where another spelling of the name stands
// for another file. Here the path, the directory's name and the file's
// together, is longer than the system takes, while the directory itself can
// be listed; both spellings of the file exist, so that for one of them the
// listing would name the other.
TEST_F(PlatformTest, AProbeThatFailsOtherwiseThanByAbsenceFailsTheNameLookup) {
#ifdef _WIN32
  GTEST_SKIP() << "the lengths a path may have are POSIX's here (Windows takes long paths in their extended form)";
#else
  // Directories down to just under the longest path, so that the directory
  // opens but a name in it is too long for the system.
  std::string dir = root_;
  const std::size_t want = PATH_MAX - std::string("/MSGHDR.BBS").size();
  while (dir.size() < want) {
    const std::size_t room = want - dir.size() - 1;  // after the separator
    dir += "/" + std::string(std::clamp<std::size_t>(room, 1, 200), 'd');
  }
  ASSERT_LT(dir.size(), static_cast<std::size_t>(PATH_MAX));
  fs::create_directories(dir);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir_fd, 0);
  for (const char* name : {"MSGHDR.BBS", "msghdr.bbs"}) {
    const int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << name;
    if (fd >= 0) ::close(fd);
  }
  for (const char* name : {"MSGHDR.BBS", "msghdr.bbs"}) {
    SCOPED_TRACE(name);
    std::string host;
    EXPECT_EQ(ResolveHostPath(dir + "/" + name, &host), ErrorNumberFromErrno(ENAMETOOLONG, OpKind::kOpen));
    EXPECT_TRUE(host.empty()) << host.substr(dir.size());
  }
  // The files cannot be removed through a path that long.
  for (const char* name : {"MSGHDR.BBS", "msghdr.bbs"}) ::unlinkat(dir_fd, name, 0);
  ::close(dir_fd);
#endif
}

TEST_F(PlatformTest, DriveLettersResolveThroughTheEnvironment) {
  fs::create_directories(root_ + "/drive/BBS");
  fixture::SetEnv("MORVA_DRIVE_Q", root_ + "/drive");
  EXPECT_EQ(HostPath("q:\\bbs\\MSGHDR.BBS"), root_ + "/drive/BBS/MSGHDR.BBS");
  EXPECT_EQ(HostPath("Q:bbs"), root_ + "/drive/BBS");
  fixture::UnsetEnv("MORVA_DRIVE_Q");
  EXPECT_EQ(HostPath("Q:\\BBS\\"), std::nullopt);
  EXPECT_EQ(fixture::Host().FreeSpace("Q:\\BBS\\"), -1);
}

TEST(Separators, FollowThePath) {
  EXPECT_EQ(SeparatorFor("C:\\BBS"), '\\');
  EXPECT_EQ(SeparatorFor("/srv/bbs"), '/');
  EXPECT_EQ(SeparatorFor("a\\b/c"), '/');
  EXPECT_EQ(SeparatorFor("msg"), '/');
}

#ifdef _WIN32
// Past the classic limit of 260 characters Windows opens a path only in its
// extended form, absolute and with nothing left to work out.
TEST(WidePath, LongPathsTakeTheExtendedForm) {
  const std::string part(120, 'd');
  const std::wstring wide_part(part.begin(), part.end());
  const struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"C:/BBS/MSG/MSGHDR.BBS", L"C:\\BBS\\MSG\\MSGHDR.BBS"},
      {"C:/BBS/" + part + "/./x/../" + part + "/MSGHDR.BBS",
       L"\\\\?\\C:\\BBS\\" + wide_part + L"\\" + wide_part + L"\\MSGHDR.BBS"},
      {"//server/share/" + part + "/" + part + "/MSGHDR.BBS",
       L"\\\\?\\UNC\\server\\share\\" + wide_part + L"\\" + wide_part + L"\\MSGHDR.BBS"},
      {"\\\\?\\C:\\" + part + "\\" + part + "\\.\\MSGHDR.BBS",
       L"\\\\?\\C:\\" + wide_part + L"\\" + wide_part + L"\\.\\MSGHDR.BBS"},
  };
  for (const auto& c : cases) EXPECT_TRUE(WidePath(c.path) == c.expected) << c.path;
}

TEST_F(PlatformTest, RecordFilesWorkPastTheClassicLengthLimit) {
  std::string deep = root_;
  for (int level = 0; level < 3; ++level) {
    deep += "/" + std::string(90, static_cast<char>('a' + level));
    ASSERT_TRUE(::CreateDirectoryW(WidePath(deep).c_str(), nullptr)) << deep;
  }
  const std::string path = deep + "/MSGHDR.BBS";
  ASSERT_GT(path.size(), std::size_t{MAX_PATH});
  RecordFile created;
  ASSERT_EQ(created.Create(fixture::Host(), path, 2), 0);
  ASSERT_EQ(created.Write("abcd", 2), 0);
  ASSERT_EQ(created.Close(), 0);
  RecordFile opened;
  ASSERT_EQ(opened.OpenExisting(fixture::Host(), path, 2), 0);
  char bytes[4] = {};
  std::int64_t count = 0;
  ASSERT_EQ(opened.Read(bytes, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(bytes, 4), "abcd");
}
#endif

TEST_F(PlatformTest, ReadDeliversWholeRecordsOnly) {
  const std::string path = root_ + "/f.dat";
  WriteBytes(path, std::string(10, 'a') + "bcd");  // three 4-byte records and one byte
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(fixture::Host(), path, 4), 0);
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
  ASSERT_EQ(f.Create(fixture::Host(), path, 2), 0);
  ASSERT_EQ(f.Write("aabbccdd", 4), 0);
  ASSERT_EQ(f.Seek(1), 0);
  ASSERT_EQ(f.Write("XX", 1), 0);
  ASSERT_EQ(f.Truncate(), 0);
  ASSERT_EQ(f.Close(), 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aaXX");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads come from one large read of the file; every write must show in
// later reads, wherever it lands.
TEST_F(PlatformTest, ReadAheadSeesTheFilesOwnWrites) {
  const std::string path = root_ + "/f.dat";
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::string(4, static_cast<char>('a' + i % 26));
  WriteBytes(path, bytes);
  RecordFile f;
  ASSERT_EQ(f.OpenExisting(fixture::Host(), path, 4), 0);
  char buf[16] = {};
  std::int64_t count = 0;
  ASSERT_EQ(f.Read(buf, 2, &count), 0);  // fills the read-ahead
  ASSERT_EQ(f.Seek(1), 0);
  ASSERT_EQ(f.Write("ZZZZYYYY", 2), 0);  // inside it
  ASSERT_EQ(f.Seek(4999), 0);
  ASSERT_EQ(f.Write("XXXXWWWW", 2), 0);  // past it, growing the file
  ASSERT_EQ(f.Seek(0), 0);
  ASSERT_EQ(f.Read(buf, 4, &count), 0);
  EXPECT_EQ(std::string(buf, 16), "aaaaZZZZYYYYdddd");
  std::int64_t length = 0;
  ASSERT_EQ(f.Length(&length), 0);
  EXPECT_EQ(length, 5001);
  ASSERT_EQ(f.Seek(4999), 0);
  ASSERT_EQ(f.Read(buf, 4, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(buf, 8), "XXXXWWWW");
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadAll(path).substr(4, 8), "ZZZZYYYY");
}

TEST_F(PlatformTest, CollectedWritesReachTheFileByTheClose) {
  const std::string path = root_ + "/copy.dat";
  RecordFile f;
  ASSERT_EQ(f.Create(fixture::Host(), path, 3), 0);
  f.BufferWrites();
  std::string want;
  for (int i = 0; i < 60000; ++i) {
    const std::string rec = {static_cast<char>('A' + i % 26), static_cast<char>('a' + i % 7), '.'};
    ASSERT_EQ(f.Write(rec.data(), 1), 0);
    want += rec;
  }
  std::int64_t length = 0;
  ASSERT_EQ(f.Length(&length), 0);
  EXPECT_EQ(length, 60000);
  ASSERT_EQ(f.Seek(2), 0);
  ASSERT_EQ(f.Write("###", 1), 0);  // out of sequence
  want.replace(6, 3, "###");
  ASSERT_EQ(f.Seek(0), 0);
  char buf[9] = {};
  std::int64_t count = 0;
  ASSERT_EQ(f.Read(buf, 3, &count), 0);  // a read sees everything written
  EXPECT_EQ(std::string(buf, 9), want.substr(0, 9));
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(ReadAll(path), want);
}

// Another holder of a file or a directory: a lock on POSIX, on Windows an
// open with the board's sharing (support/other_holder.h).
using fixture::OtherHolder;

TEST_F(PlatformTest, ReadingOnlyTakesNoLockAndRefusesWrites) {
  const std::string path = root_ + "/ro.dat";
  WriteBytes(path, "abcd");
  OtherHolder other(path);
  ASSERT_TRUE(other.Held());
  RecordFile f;
  ASSERT_EQ(f.OpenForReading(fixture::Host(), path, 2), 0);
  other.Release();
  char buf[4] = {};
  std::int64_t count = 0;
  ASSERT_EQ(f.Read(buf, 2, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(f.Seek(0), 0);
  EXPECT_EQ(f.Write("zz", 1), err::kBadHandle);
  EXPECT_EQ(ReadAll(path), "abcd");
}

TEST_F(PlatformTest, OpenErrorsTellFileFromPath) {
  RecordFile f;
  EXPECT_EQ(f.OpenExisting(fixture::Host(), root_ + "/missing.dat", 1), err::kFileNotFound);
  EXPECT_EQ(f.OpenExisting(fixture::Host(), root_ + "/nodir/missing.dat", 1), err::kPathNotFound);
  EXPECT_EQ(f.Create(fixture::Host(), root_ + "/nodir/new.dat", 1), err::kPathNotFound);
  EXPECT_EQ(fixture::Host().DeleteFile(root_ + "/missing.dat"), err::kFileNotFound);
}

TEST_F(PlatformTest, ExclusiveSharingRefusesAFileLockedElsewhere) {
  const std::string path = root_ + "/locked.dat";
  WriteBytes(path, "abcd");
  OtherHolder other(path);
  ASSERT_TRUE(other.Held());
  RecordFile f;
  EXPECT_EQ(f.OpenExisting(fixture::Host(), path, 1), err::kHeldByOther);
  EXPECT_EQ(f.OpenExisting(fixture::Host(), path, 1, Sharing::kShared), 0);
}

TEST_F(PlatformTest, DirectoryLockExcludesASecondHolder) {
  OtherHolder other(root_, true);
  ASSERT_TRUE(other.Held());
  EXPECT_EQ(fixture::Host().LockDirectory(root_ + "/"), err::kHeldByOther);
  other.Release();
  EXPECT_EQ(fixture::Host().LockDirectory(root_ + "/"), 0);
  fixture::Host().ReleaseDirectoryLock();
  EXPECT_EQ(fixture::Host().LockDirectory(root_ + "/absent/"), err::kPathNotFound);
}

TEST_F(PlatformTest, FreeSpaceComesFromTheNearestExistingDirectory) {
  const std::int64_t here = fixture::Host().FreeSpace(root_);
  EXPECT_GT(here, 0);
  // A directory that does not exist yet lies on the file system of its
  // nearest existing parent.
  const std::int64_t below = fixture::Host().FreeSpace(root_ + "/not/there/yet/");
  EXPECT_GT(below, 0);
  EXPECT_GT(fixture::Host().FreeSpace(""), 0);
}

TEST_F(PlatformTest, RenameReplacesTheTargetAndFollowsItsCase) {
  WriteBytes(root_ + "/MsgHdr.Bbs", "old");
  WriteBytes(root_ + "/MSGHDR.TMP", "new");
  ASSERT_EQ(fixture::Host().RenameFile(root_ + "/MSGHDR.TMP", root_ + "/MSGHDR.BBS"), 0);
  EXPECT_FALSE(fs::exists(root_ + "/MSGHDR.TMP"));
  std::ifstream in(root_ + "/MsgHdr.Bbs", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

#ifdef _WIN32
// Windows cannot rename over a name another program holds open. A board
// that opens a base file in the moment the pack lets go of it closes it
// again at once, and the rename goes through then; had it written to the
// file, the rename must be refused, for the file would take what it wrote
// with it. The board here keeps the file a moment after writing, as a board
// does that reads back what it posted: the pack looks at the file before
// each try, and only a write and a close that both fall between one look and
// the next try could pass unseen, which a loaded machine can make happen in
// a test that closes at once.
TEST_F(PlatformTest, ARenameWaitsForABoardThatClosesTheFileAndRefusesOneThatWroteToIt) {
  const struct {
    const char* what;
    bool writes;
  } cases[] = {{"the board only looks", false}, {"the board writes", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string board = root_ + "/MSGHDR.BBS";
    WriteBytes(board, "old");
    WriteBytes(root_ + "/MSGHDR.TMP", "new");
    const std::wstring wide(board.begin(), board.end());
    const HANDLE other = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::thread closer([other, writes = c.writes] {
      ::Sleep(100);
      if (writes) {
        DWORD wrote = 0;
        OVERLAPPED at_end{};
        at_end.Offset = 3;
        ::WriteFile(other, "+post", 5, &wrote, &at_end);
        ::Sleep(300);
      }
      ::CloseHandle(other);
    });
    const int result = fixture::Host().RenameFile(root_ + "/MSGHDR.TMP", board);
    closer.join();
    if (c.writes) {
      EXPECT_EQ(result, err::kAccessDenied);
      EXPECT_EQ(ReadAll(board), "old+post");
      EXPECT_TRUE(fs::exists(root_ + "/MSGHDR.TMP"));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ReadAll(board), "new");
    }
    fs::remove(root_ + "/MSGHDR.TMP");
  }
}

// The owner, group and access list of a file in the system's own notation.
std::string SecurityOf(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "cannot open";
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD got = ::GetSecurityInfo(handle, SE_FILE_OBJECT, kWhat, nullptr, nullptr, nullptr, nullptr, &descriptor);
  ::CloseHandle(handle);
  if (got != ERROR_SUCCESS) return "cannot read";
  LPWSTR text = nullptr;
  std::string result = "cannot convert";
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, kWhat, &text, nullptr)) {
    result = Utf8(text);
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return result;
}

// An access list that lets everybody change the file, protected from what
// the directory hands down: nothing a file created there gets by itself.
bool OpenToEverybody(const std::string& path) {
  const std::wstring wide(path.begin(), path.end());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  const bool set =
      handle != INVALID_HANDLE_VALUE &&
      ::SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  ::LocalFree(descriptor);
  return set;
}

// A packed copy is renamed over the board's file: it must let in whom the
// old file let in, not whom the directory would.
TEST_F(PlatformTest, ANewFileTakesTheSecurityOfTheFileItReplaces) {
  const std::string board = root_ + "/MSGHDR.BBS";
  WriteBytes(board, "old");
  const std::string handed_down = SecurityOf(board);
  ASSERT_TRUE(OpenToEverybody(board));
  const std::string opened = SecurityOf(board);
  ASSERT_NE(opened, handed_down);

  RecordFile copy;
  ASSERT_EQ(copy.Create(fixture::Host(), root_ + "/MSGHDR.TMP", 1, board), 0);
  ASSERT_EQ(copy.Close(), 0);
  EXPECT_EQ(SecurityOf(root_ + "/MSGHDR.TMP"), opened);

  // Without a file to replace it keeps what the directory hands down; a
  // file to replace that is not there is the same.
  RecordFile fresh;
  ASSERT_EQ(fresh.Create(fixture::Host(), root_ + "/NEW.TMP", 1, root_ + "/ABSENT.BBS"), 0);
  ASSERT_EQ(fresh.Close(), 0);
  EXPECT_EQ(SecurityOf(root_ + "/NEW.TMP"), handed_down);
}
#endif

TEST(Cp437, ConvertsTheUpperHalfToUtf8) {
  EXPECT_EQ(Cp437ToUtf8("\xFE OK\r\n"), "\u25A0 OK\r\n");
  EXPECT_EQ(Cp437ToUtf8("\x80\xE1\xFF"), "\u00C7\u00DF\u00A0");
  EXPECT_EQ(Cp437ToUtf8(std::string("\x07", 1)), "\x07");
}

}  // namespace
}  // namespace drovane::platform
