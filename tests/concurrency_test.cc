// Two programs at one base: a second drovane against a base that another
// one is working on, and a pack against files that the board software holds
// locked, each fail with "File access denied" (5) and change nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_builder/random_board.h"
#include "fault_harness.h"

namespace drovane::faults {
namespace {

// Everything in the message base directory, .TMP files included.
BaseFiles EveryFile(const fx::Layout& board) {
  BaseFiles files;
  for (const auto& entry : fs::directory_iterator(board.msg_dir)) {
    files[entry.path().filename().string()] = fx::ReadBytes(entry.path());
  }
  return files;
}

// An exclusive lock of the kind the board software takes, held for the
// life of the object.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

fx::Description Board() {
  fx::RandomOptions options;
  options.messages = 30;
  options.users = 3;
  fx::Description d = fx::RandomBoard(11, options);
  d.settings.msg_path_form = fx::MsgPathForm::kRelative;
  return d;
}

class Concurrency : public ::testing::Test {
 protected:
  void SetUp() override { board_ = fx::Build(Board(), dir_.path() / "board"); }

  // A run that must be refused: error 5 reported, nothing changed.
  void ExpectRefused(const std::vector<std::string>& args) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const BaseFiles before = EveryFile(board_);
    const fx::RunResult run = fx::RunDrovane(board_, args);
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_TRUE(ReportsError(run, 5)) << run;
    const BaseFiles after = EveryFile(board_);
    EXPECT_TRUE(after == before) << Difference(after, before);
  }

  fx::TempDir dir_;
  fx::Layout board_;
};

const std::vector<std::vector<std::string>> kJobs = {{"-P", "-R", "-DEL"}, {"-P", "-W", "-R", "-DEL"}, {"-I"}};

TEST_F(Concurrency, ABaseDirectoryLockedByAnotherRunRefusesEveryJob) {
  const HeldLock lock(board_.msg_dir);
  ASSERT_TRUE(lock.Held());
  for (const auto& job : kJobs) ExpectRefused(job);
}

TEST_F(Concurrency, ASecondRunAgainstAPackInProgressIsRefusedAndTheFirstCompletes) {
  const std::vector<std::string> pack = {"-P", "-R", "-DEL", "-C"};
  const fx::Layout reference = CopyBoard(board_, dir_.path() / "reference");
  const std::vector<std::string> trace = TraceOf(reference, pack);
  const BaseFiles packed = ReadBase(reference);
  // The first run stops in the middle of its scan, MSGHDR.TMP half written.
  std::int64_t pause_at = 0;
  for (std::size_t i = 0; i < trace.size() && pause_at == 0; ++i) {
    if (trace[i].find(" write ") != std::string::npos && trace[i].find("MSGHDR.TMP") != std::string::npos) {
      pause_at = static_cast<std::int64_t>(i) + 1;
    }
  }
  ASSERT_GT(pause_at, 0) << "the pack writes MSGHDR.TMP";
  const fs::path marker = dir_.path() / "paused";
  auto first = std::async(std::launch::async, [&] {
    return RunPlan(board_, pack, "pause:" + std::to_string(pause_at), {{"DROVANE_FAULT_PAUSE", marker.string()}});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(marker)) << "the first run did not reach its pause";
  for (const auto& job : kJobs) ExpectRefused(job);
  fs::remove(marker);
  const fx::RunResult done = first.get();
  EXPECT_TRUE(done.Exited(0)) << done;
  const BaseFiles after = ReadBase(board_);
  EXPECT_EQ(after, packed) << Difference(after, packed);
}

// The board software holds one file of the base locked: the pack stops
// before it changes anything.
TEST_F(Concurrency, AFileLockedByTheBoardSoftwareRefusesThePack) {
  struct Case {
    const char* file;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"MSGHDR.BBS", {"-P", "-R"}},
      {"MSGTXT.BBS", {"-P", "-R"}},
      {"MSGIDX.BBS", {"-P", "-R"}},
      {"MSGTOIDX.BBS", {"-P", "-R"}},
      {"MSGINFO.BBS", {"-P", "-R", "-DEL"}},
      {"MSGINFO.BBS", {"-P", "-R"}},
      {"USERS.BBS", {"-P", "-R"}},
      {"LASTREAD.BBS", {"-P", "-R"}},
      {"MSGHDR.BBS", {"-P", "-W", "-R"}},
      {"USERS.BBS", {"-P", "-W", "-R"}},
      {"MSGHDR.BBS", {"-I"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + ::testing::PrintToString(c.args));
    const fx::Layout board = CopyBoard(board_, dir_.path() / ("case-" + std::to_string(++k)));
    const HeldLock lock(board.MsgFile(c.file));
    ASSERT_TRUE(lock.Held());
    const BaseFiles before = ReadBase(board);
    const fx::RunResult run = fx::RunDrovane(board, c.args);
    EXPECT_TRUE(run.Exited(5) && ReportsError(run, 5)) << run;
    const BaseFiles after = ReadBase(board);
    EXPECT_TRUE(after == before) << Difference(after, before);
  }
}

}  // namespace
}  // namespace drovane::faults
