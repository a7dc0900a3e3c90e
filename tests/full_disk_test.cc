// Packs on a small file system of their own: the space a normal pack asks
// for counts the copies of the user files, and a pack that runs out of
// space part-way removes its copies, so that the disk is as free as before
// and the next pack can run. A pack in place checks what it will need
// before its first write.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_builder/random_board.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

#ifdef _WIN32
// Each case needs a small file system of its own, which only a mount (as
// root) gives.
constexpr const char* kNoSmallDisk = "needs a small file system mounted for the test (tmpfs, as root): POSIX only";
TEST(FullDisk, TheSpaceEstimateCountsTheUserFileCopies) { GTEST_SKIP() << kNoSmallDisk; }
TEST(FullDisk, APackThatRunsOutOfSpaceRemovesItsCopies) { GTEST_SKIP() << kNoSmallDisk; }
TEST(FullDisk, APackInPlaceFailsBeforeItsFirstWriteWhenItCannotFinish) { GTEST_SKIP() << kNoSmallDisk; }
#else

// A memory file system of `bytes` mounted at `dir` for the life of the
// object (only the administrator may mount one).
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, std::int64_t bytes) : dir_(dir) {
    fs::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  std::int64_t Free() const {
    struct statvfs vfs {};
    if (::statvfs(dir_.c_str(), &vfs) != 0) return -1;
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Writes zeros to `path` until `bytes` are written or the disk is full.
void Fill(const fs::path& path, std::int64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<char> zeros(4096, 0);
  for (std::int64_t done = 0; done < bytes;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(4096, bytes - done));
    const ssize_t n = ::write(fd, zeros.data(), want);
    if (n <= 0) break;
    done += n;
  }
  ::close(fd);
}

fx::Description ManyUsers(int users) {
  fx::RandomOptions options;
  options.messages = 30;
  options.users = users;
  fx::Description d = fx::RandomBoard(5, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

std::int64_t Bytes(const fx::Layout& board, const char* name) {
  return static_cast<std::int64_t>(fs::file_size(board.MsgFile(name)));
}

// With room for a copy of the message files but not for the copies of the
// user files too, the pack works in place instead of running out of space.
TEST(FullDisk, TheSpaceEstimateCountsTheUserFileCopies) {
  fx::TempDir dir;
  const SmallDisk disk(dir.path() / "disk", 4 * 1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
  const fx::Layout board = fx::Build(ManyUsers(3000), dir.path() / "disk" / "board");
  const std::int64_t messages = 1048576 + Bytes(board, "MSGTXT.BBS") + Bytes(board, "MSGHDR.BBS") +
                                Bytes(board, "MSGIDX.BBS") + Bytes(board, "MSGTOIDX.BBS");
  const std::int64_t users = Bytes(board, "USERS.BBS") + Bytes(board, "LASTREAD.BBS");
  // Free: the message estimate and a little, far less than the user copies.
  const std::int64_t leave = messages + 64 * 1024;
  ASSERT_GT(disk.Free(), leave);
  ASSERT_LT(leave, messages + users / 2);
  Fill(dir.path() / "disk" / "filler", disk.Free() - leave);
  const fx::RunResult run = fx::RunDrovane(board, {"-P", "-R"});
  EXPECT_TRUE(run.Exited(0)) << run;
  EXPECT_NE(run.out.find("\xFE Write In Place Needed\r\n"), std::string::npos) << run;
  EXPECT_TRUE(fx::TmpFilesIn(board.msg_dir).empty());
}

// The disk fills up while the pack writes its copies (another program
// took the space): the pack fails with the disk-full error, removes every
// copy it made and leaves the base as it was; once the space is back the
// next pack runs.
TEST(FullDisk, APackThatRunsOutOfSpaceRemovesItsCopies) {
  fx::TempDir dir;
  const SmallDisk disk(dir.path() / "disk", 8 * 1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
  const fx::Layout board = fx::Build(ManyUsers(2000), dir.path() / "disk" / "board");
  const fx::DirectorySnapshot before = ReadBase(board);
  const fx::Layout reference = fx::CopyBoard(board, dir.path() / "reference");
  const std::vector<std::string> pack = {"-P", "-R"};
  const std::vector<std::string> trace = TraceOf(reference, pack);
  std::int64_t pause_at = 0;
  for (std::size_t i = 0; i < trace.size() && pause_at == 0; ++i) {
    if (trace[i].find("LASTREAD.TMP") != std::string::npos) pause_at = static_cast<std::int64_t>(i) + 1;
  }
  ASSERT_GT(pause_at, 0) << "the pack copies LASTREAD.BBS";

  const fs::path marker = dir.path() / "paused";
  auto first = std::async(std::launch::async, [&] {
    return RunPlan(board, pack, "pause:" + std::to_string(pause_at), {{"DROVANE_FAULT_PAUSE", marker.string()}});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(marker)) << "the pack did not reach its pause";
  const fs::path filler = dir.path() / "disk" / "filler";
  Fill(filler, disk.Free());
  fs::remove(marker);
  const fx::RunResult run = first.get();
  EXPECT_TRUE(run.Exited(101) && ReportsError(run, 101)) << run;
  EXPECT_TRUE(fx::TmpFilesIn(board.msg_dir).empty()) << ::testing::PrintToString(fx::TmpFilesIn(board.msg_dir));
  const fx::DirectorySnapshot after = ReadBase(board);
  EXPECT_TRUE(fx::SameSnapshot(after, before));

  fs::remove(filler);
  const fx::RunResult next = fx::RunDrovane(board, pack);
  EXPECT_TRUE(next.Exited(0)) << next;
  EXPECT_NE(next.out.find("\xFE Packing Complete"), std::string::npos) << next;
}

// What a write-in-place pack can know it lacks before it writes anything:
// the space to pad LASTREAD.BBS up to the user count, the space of its
// progress record, a log it cannot write, a file it may not write. Each
// fails the run before the base changes, with no progress record left;
// once the cause is gone the next pack runs.
TEST(FullDisk, APackInPlaceFailsBeforeItsFirstWriteWhenItCannotFinish) {
  struct Case {
    const char* what;
    int users;
    int messages;
    std::vector<std::string> args;
    // Takes away what the pack needs; returns what gives it back.
    std::function<std::function<void()>(const fx::Layout&, const fs::path& disk)> take_away;
    int error;
    bool as_nobody = false;
  };
  const auto fill_leaving = [](std::int64_t leave) {
    return [leave](const fx::Layout&, const fs::path& disk) -> std::function<void()> {
      struct statvfs vfs {};
      ::statvfs(disk.c_str(), &vfs);
      const auto free = static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
      Fill(disk / "filler", free - leave);
      return [disk] { fs::remove(disk / "filler"); };
    };
  };
  const std::vector<Case> cases = {
      {"LASTREAD.BBS shorter than USERS.BBS, no room to pad it",
       3000,
       30,
       {"-P", "-R", "-W"},
       [&](const fx::Layout& board, const fs::path& disk) {
         fs::resize_file(board.MsgFile("LASTREAD.BBS"), 10 * sizeof(LastReadType));
         return fill_leaving(200 * 1024)(board, disk);
       },
       101},
      {"no room for the progress record", 3, 3000, {"-P", "-R", "-W", "-DEL"}, fill_leaving(40 * 1024), 101},
      // The headers of invalid boards are logged as the header phase drops
      // them: the log has room for everything before the pack's first write
      // but not for those lines.
      {"no room on the log's disk for what the pack will log",
       3,
       3000,
       {"-P", "-R", "-W", "-LOG"},
       [](const fx::Layout& board, const fs::path& disk) -> std::function<void()> {
         const fx::Layout reference = fx::CopyBoard(board, disk.parent_path() / "reference");
         if (!fx::RunDrovane(reference, {"-P", "-R", "-W", "-LOG"}).Exited(0)) return {};
         const std::vector<std::uint8_t> log = fx::ReadBytes(reference.work_dir / "drovane.log");
         const std::string text(log.begin(), log.end());
         const auto totals = text.find("Total to Pack");
         if (totals == std::string::npos) return {};
         const auto before_first_write = static_cast<std::int64_t>(text.find('\n', totals) + 1);
         const std::int64_t leave = (before_first_write + 4095) / 4096 * 4096 + 4096;
         if (static_cast<std::int64_t>(log.size()) < leave + 8192) return {};
         auto log_disk = std::make_shared<SmallDisk>(board.work_dir, 1024 * 1024);
         if (!log_disk->Mounted()) return {};
         Fill(board.work_dir / "filler", log_disk->Free() - leave);
         return [log_disk, filler = board.work_dir / "filler"] { fs::remove(filler); };
       },
       101},
      {"MSGINFO.BBS read-only to the board's user",
       3,
       30,
       {"-P", "-R", "-W"},
       [](const fx::Layout& board, const fs::path&) -> std::function<void()> {
         ::chmod(board.MsgFile("MSGINFO.BBS").c_str(), 0444);
         return [board] { ::chmod(board.MsgFile("MSGINFO.BBS").c_str(), 0644); };
       },
       5,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const SmallDisk disk(dir.path() / "disk", 8 * 1024 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here";
    fx::RandomOptions options;
    options.messages = c.messages;
    options.users = c.users;
    options.deleted_pct = 20;
    options.bad_header_pct = 30;
    fx::Description d = fx::RandomBoard(17, options);
    d.settings.msg_path_form = fx::MsgPathForm::kRelative;
    const fx::Layout board = fx::Build(d, dir.path() / "disk" / "board");
    fx::RunOptions options_for = fx::OptionsFor(board);
    if (c.as_nobody) {
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      if (nobody == nullptr || nogroup == nullptr || ::geteuid() != 0) GTEST_SKIP() << "needs root and nobody";
      for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "disk")) {
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
      }
    }
    const std::function<void()> give_back = c.take_away(board, dir.path() / "disk");
    if (!give_back) GTEST_SKIP() << "no file system of our own can be mounted here";
    const fx::DirectorySnapshot before = ReadBase(board);
    fs::path program = DROVANE_BINARY;
    std::vector<std::string> args = c.args;
    if (c.as_nobody) {
      args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", DROVANE_BINARY});
      program = "/usr/bin/setpriv";
    }
    const fx::RunResult run = fx::RunProgram(program, args, options_for);
    EXPECT_TRUE(run.Exited(c.error) && ReportsError(run, c.error)) << run;
    const fx::DirectorySnapshot after = ReadBase(board);
    EXPECT_TRUE(fx::SameSnapshot(after, before));
    EXPECT_FALSE(fs::exists(board.msg_dir / "DROVANE.WIP"));
    give_back();
    const fx::RunResult next = fx::RunProgram(program, args, options_for);
    EXPECT_TRUE(next.Exited(0)) << next;
    EXPECT_NE(next.out.find("\xFE Packing Complete"), std::string::npos) << next;
  }
}
#endif

}  // namespace
}  // namespace drovane::faults
