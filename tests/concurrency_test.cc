// Two programs at one base: a second drovane against a base that another
// one is working on, and a pack against files that the board software holds
// locked, each fail with "File access denied" (5) and change nothing. A job
// holds its files locked until it is done; a board that posts while a pack
// runs never loses its post.
#include <gtest/gtest.h>
#ifdef _WIN32
#include "platform/win32.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/records.h"
#include "board_builder/post_date.h"
#include "board_builder/random_board.h"
#include "support/carried_post.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

#ifdef _WIN32
// The ways the board software holds a file on Windows: open, sharing
// reading and writing with other programs, or sharing nothing. Share modes
// bind the handles of this process too.
enum class LockFamily { kShareReadWrite, kShareNothing };

struct Family {
  const char* name;
  LockFamily family;
};

const std::vector<Family> kLockFamilies = {
    {"open sharing reading and writing", LockFamily::kShareReadWrite},
    {"open sharing nothing", LockFamily::kShareNothing},
};
// The family a locking board takes in the posting test: it posts through
// opens of its own, which a board sharing nothing would refuse itself.
constexpr LockFamily kBoardFamilies[] = {LockFamily::kShareReadWrite};

// A file (or the base directory) held as the board software holds it, for
// the life of the object.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path, LockFamily family = LockFamily::kShareReadWrite) {
    const bool directory = fs::is_directory(path);
    const DWORD share = directory                               ? FILE_SHARE_READ | FILE_SHARE_DELETE
                        : family == LockFamily::kShareReadWrite ? FILE_SHARE_READ | FILE_SHARE_WRITE
                                                                : 0;
    handle_ =
        ::CreateFileW(path.c_str(), directory ? FILE_LIST_DIRECTORY | FILE_ADD_FILE : GENERIC_READ | GENERIC_WRITE,
                      share, nullptr, OPEN_EXISTING, directory ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) error_ = ::GetLastError();
  }
  ~HeldLock() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Refused() const { return error_ == ERROR_SHARING_VIOLATION || error_ == ERROR_ACCESS_DENIED; }
  std::string Why() const { return "Windows error " + std::to_string(error_); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD error_ = 0;
};
#else
// The ways the board software locks a file: a BSD flock, or a POSIX write
// lock, classic (owned by the process) or on the open file description; the
// classic one over the whole file or only over the region it appends.
enum class LockFamily { kFlock, kPosixWhole, kPosixAppendRegion, kOpenFileDescription };

struct Family {
  const char* name;
  LockFamily family;
};

const std::vector<Family> kLockFamilies = {
    {"flock", LockFamily::kFlock},
    {"fcntl F_SETLK whole file", LockFamily::kPosixWhole},
    {"fcntl F_SETLK past the end", LockFamily::kPosixAppendRegion},
    {"fcntl F_OFD_SETLK whole file", LockFamily::kOpenFileDescription},
};
// The two families a locking board takes in the posting test.
constexpr LockFamily kBoardFamilies[] = {LockFamily::kFlock, LockFamily::kOpenFileDescription};

// An exclusive lock of the kind the board software takes, held for the
// life of the object. A classic POSIX lock belongs to this process and ends
// when the process closes any descriptor of the file: read the file before
// taking one, not while it is held.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path, LockFamily family = LockFamily::kFlock) {
    fd_ = ::open(path.c_str(), (family == LockFamily::kFlock ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    if (!Lock(family)) {
      error_ = errno;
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
  // Whether the lock was refused because another holder has it (and not
  // for another reason), and the reason for a message.
  bool Refused() const { return error_ == EWOULDBLOCK || error_ == EAGAIN || error_ == EACCES; }
  std::string Why() const { return std::strerror(error_); }

 private:
  bool Lock(LockFamily family) {
    if (family == LockFamily::kFlock) return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (family == LockFamily::kPosixAppendRegion) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return false;
      lock.l_start = st.st_size;
      lock.l_len = 512;
    }
    return ::fcntl(fd_, family == LockFamily::kOpenFileDescription ? F_OFD_SETLK : F_SETLK, &lock) == 0;
  }

  int fd_ = -1;
  int error_ = 0;
};

#endif

const char* NameOf(LockFamily family) {
  for (const Family& f : kLockFamilies) {
    if (f.family == family) return f.name;
  }
  return "?";
}

// A run of the faulty build that stops before operation `at` and waits
// there until Finish lets it go on.
class PausedRun {
 public:
  PausedRun(const fx::Layout& board, const std::vector<std::string>& args, std::int64_t at, fs::path marker)
      : marker_(std::move(marker)) {
    fs::remove(marker_);
    run_ = std::async(std::launch::async, [board, args, at, marker = marker_] {
      return RunPlan(board, args, "pause:" + std::to_string(at), {{"DROVANE_FAULT_PAUSE", marker.string()}});
    });
  }
  ~PausedRun() {
    std::error_code ec;
    fs::remove(marker_, ec);
  }
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  // True once the run waits at its pause; false when it ended first or did
  // not get there within 30 seconds.
  bool Paused() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker_)) {
      if (std::chrono::steady_clock::now() > deadline ||
          run_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
        return fs::exists(marker_);
      }
    }
    return true;
  }

  fx::RunResult Finish() {
    fs::remove(marker_);
    return run_.get();
  }

 private:
  fs::path marker_;
  std::future<fx::RunResult> run_;
};

// The 1-based index of the first operation of `kind` on a file whose name
// holds `name` ("" for any), 0 when the trace has none.
std::int64_t FirstOperation(const std::vector<std::string>& trace, const std::string& kind, const std::string& name) {
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].find(" " + kind + " ") != std::string::npos && trace[i].find(name) != std::string::npos) {
      return static_cast<std::int64_t>(i) + 1;
    }
  }
  return 0;
}

const char* const kSevenFiles[] = {"MSGHDR.BBS",  "MSGTXT.BBS", "MSGIDX.BBS",  "MSGTOIDX.BBS",
                                   "MSGINFO.BBS", "USERS.BBS",  "LASTREAD.BBS"};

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
    const auto before = Look();
    const fx::RunResult run = fx::RunDrovane(board_, args);
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_TRUE(ReportsError(run, 5)) << run;
    EXPECT_TRUE(SameLook(Look(), before));
  }

#ifdef _WIN32
  // A file a job holds cannot be read by anybody on Windows, this process
  // included: what the files are called and how long each is, which a
  // directory listing shows without opening them.
  std::map<std::string, std::uintmax_t> Look() const {
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& entry : fs::directory_iterator(board_.msg_dir)) {
      sizes[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    }
    return sizes;
  }
  static ::testing::AssertionResult SameLook(const std::map<std::string, std::uintmax_t>& got,
                                             const std::map<std::string, std::uintmax_t>& want) {
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the names or sizes of the files changed";
  }
#else
  fx::DirectorySnapshot Look() const { return fx::SnapshotOf(board_.msg_dir); }
  static ::testing::AssertionResult SameLook(const fx::DirectorySnapshot& got, const fx::DirectorySnapshot& want) {
    return fx::SameSnapshot(got, want);
  }
#endif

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
  const fx::Layout reference = fx::CopyBoard(board_, dir_.path() / "reference");
  const std::vector<std::string> trace = TraceOf(reference, pack);
  const fx::DirectorySnapshot packed = ReadBase(reference);
  // The first run stops in the middle of its header rebuild, MSGHDR.TMP
  // half written.
  const std::int64_t pause_at = FirstOperation(trace, "write", "MSGHDR.TMP");
  ASSERT_GT(pause_at, 0) << "the pack writes MSGHDR.TMP";
  PausedRun first(board_, pack, pause_at, dir_.path() / "paused");
  ASSERT_TRUE(first.Paused()) << "the first run did not reach its pause";
  for (const auto& job : kJobs) ExpectRefused(job);
  const fx::RunResult done = first.Finish();
  EXPECT_TRUE(done.Exited(0)) << done;
  const fx::DirectorySnapshot after = ReadBase(board_);
  EXPECT_TRUE(fx::SameSnapshot(after, packed));
}

// The board software holds one file of the base locked, in either lock
// family: the job stops before it changes anything.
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
      {"MSGINFO.BBS", {"-I"}},
      {"MSGIDX.BBS", {"-I"}},
      {"MSGTOIDX.BBS", {"-I"}},
  };
  int k = 0;
  for (const Family& family : kLockFamilies) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(family.name) + " on " + c.file + " " + ::testing::PrintToString(c.args));
      const fx::Layout board = fx::CopyBoard(board_, dir_.path() / ("case-" + std::to_string(++k)));
      const fx::DirectorySnapshot before = fx::SnapshotOf(board.msg_dir);
      {
        const HeldLock lock(board.MsgFile(c.file), family.family);
        ASSERT_TRUE(lock.Held()) << lock.Why();
        const fx::RunResult run = fx::RunDrovane(board, c.args);
        EXPECT_TRUE(run.Exited(5) && ReportsError(run, 5)) << run;
      }
      const fx::DirectorySnapshot after = fx::SnapshotOf(board.msg_dir);
      EXPECT_TRUE(fx::SameSnapshot(after, before));
      fs::remove_all(board.root);
    }
  }
}

// Paused just before its first rename, a pack still holds each of the seven
// files in both lock families; let go, it completes.
TEST_F(Concurrency, APackHoldsEveryFileLockedUntilItsRenamesAreDone) {
  const std::vector<std::string> pack = {"-P", "-R", "-DEL"};
  const fx::Layout reference = fx::CopyBoard(board_, dir_.path() / "reference");
  const std::vector<std::string> trace = TraceOf(reference, pack);
  const fx::DirectorySnapshot packed = ReadBase(reference);
  const std::int64_t first_rename = FirstOperation(trace, "rename", "");
  ASSERT_GT(first_rename, 0) << "the pack renames its copies";
  ASSERT_NE(FirstOperation(trace, "rename", "USERS.TMP"), 0) << "the pack renumbers, so it replaces the user files";

  PausedRun run(board_, pack, first_rename, dir_.path() / "paused");
  ASSERT_TRUE(run.Paused()) << "the pack did not reach " << Operation(trace, first_rename);
  for (const char* file : kSevenFiles) {
    for (const Family& family : kLockFamilies) {
      SCOPED_TRACE(std::string(family.name) + " on " + file);
      const HeldLock probe(board_.MsgFile(file), family.family);
      EXPECT_FALSE(probe.Held());
      EXPECT_TRUE(probe.Refused()) << probe.Why();
    }
  }
  const fx::RunResult done = run.Finish();
  EXPECT_TRUE(done.Exited(0)) << done;
  const fx::DirectorySnapshot after = ReadBase(board_);
  EXPECT_TRUE(fx::SameSnapshot(after, packed));
}

// Every live header of MSGHDR.BBS put on `board`, the file rewritten where
// it lies (a pack holding it open sees the change); returns its new bytes.
std::vector<std::uint8_t> MoveLiveHeadersTo(const fs::path& file, std::uint8_t board) {
  std::vector<std::uint8_t> bytes = fx::ReadBytes(file);
  for (std::size_t at = 0; at + sizeof(HdrRecord) <= bytes.size(); at += sizeof(HdrRecord)) {
    HdrRecord h;
    std::memcpy(&h, bytes.data() + at, sizeof h);
    if (!h.IsLive()) continue;
    h.Board = board;
    std::memcpy(bytes.data() + at, &h, sizeof h);
  }
  fx::WriteBytes(file, bytes);
  return bytes;
}

// A write-in-place pack whose header file is not the one its plan was made
// from (a survivor found on no board: the board wrote to the file while the
// pack held it, or the progress record comes from another base) stops
// before it writes anything more, keeps its progress record and names the
// file; the header file stays as the pack found it.
TEST_F(Concurrency, APackInPlaceStopsWhenASurvivorIsOnNoBoard) {
  const std::vector<std::string> pack = {"-P", "-W", "-R", "-DEL"};
  const std::string changed = "\xFE MSGHDR.BBS changed during the write-in-place pack: not finished\r\n";
  const fx::Layout reference = fx::CopyBoard(board_, dir_.path() / "reference");
  const std::vector<std::string> trace = TraceOf(reference, pack);
  // In the text phase: the header phase has read nothing yet.
  const std::int64_t text_write = FirstOperation(trace, "write", "MSGTXT.BBS");
  ASSERT_GT(text_write, 0) << "the pack compacts MSGTXT.BBS";
  ASSERT_LT(text_write, FirstOperation(trace, "write", "MSGHDR.BBS"));

  struct Case {
    const char* what;
    std::uint8_t board;
    bool during_the_pack;  // else: this base finishes another base's progress record
  };
  const std::vector<Case> cases = {
      {"the progress record of another base", 255, false},
  // On Windows the pack holds MSGHDR.BBS sharing nothing: no program can
  // write it meanwhile.
#ifndef _WIN32
      {"board 255 written while the pack runs", 255, true},
      {"board 0 written while the pack runs", 0, true},
#endif
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fx::Layout board = fx::CopyBoard(board_, dir_.path() / ("case-" + std::to_string(++k)));
    std::vector<std::uint8_t> headers;
    fx::RunResult run;
    if (c.during_the_pack) {
      PausedRun paused(board, pack, text_write, dir_.path() / ("paused-" + std::to_string(k)));
      ASSERT_TRUE(paused.Paused()) << "the pack did not reach " << Operation(trace, text_write);
      headers = MoveLiveHeadersTo(board.MsgFile("MSGHDR.BBS"), c.board);
      run = paused.Finish();
    } else {
      // Another base's pack, killed in its text phase, leaves its record.
      const fx::Layout other = fx::CopyBoard(board_, dir_.path() / ("other-" + std::to_string(k)));
      const fx::RunResult killed = RunPlan(other, pack, "kill:" + std::to_string(text_write));
      ASSERT_FALSE(killed.Exited(0)) << killed;
      fs::copy_file(other.MsgFile("DROVANE.WIP"), board.msg_dir / "DROVANE.WIP");
      headers = MoveLiveHeadersTo(board.MsgFile("MSGHDR.BBS"), c.board);
      run = fx::RunDrovane(board, pack);
    }
    EXPECT_TRUE(run.Exited(5)) << run;
    EXPECT_TRUE(ReportsError(run, 5)) << run;
    EXPECT_NE(run.out.find(changed), std::string::npos) << run;
    EXPECT_EQ(run.out.find("Finished an interrupted"), std::string::npos) << run;
    EXPECT_EQ(run.err, "drovane: MSGHDR.BBS: File access denied (error 5)\n") << run;
    EXPECT_TRUE(fs::exists(board.MsgFile("DROVANE.WIP")));
    EXPECT_EQ(fx::ReadBytes(board.MsgFile("MSGHDR.BBS")), headers) << "the pack wrote headers after the change";
    // Until the base is put right, every run says the same.
    const fx::RunResult next = fx::RunDrovane(board, {"-I"});
    EXPECT_TRUE(next.Exited(5)) << next;
    EXPECT_NE(next.out.find(changed), std::string::npos) << next;
    EXPECT_TRUE(fs::exists(board.MsgFile("DROVANE.WIP")));
  }
}

// The message the board posts while a pack runs.
fx::Message PostedDuringThePack() {
  return fx::TodaysPost("Posted during the pack",
                        {"This message was posted while the base was being packed.", "It must survive."});
}

// The board posts while the pack `pack` runs: the trace of that pack, and
// what the base may be afterwards (the post packed with the rest, or added
// to the packed base, when the run succeeds; the old base and the post,
// when it does not).
class PostAroundAPack : public Concurrency {
 protected:
  void Prepare(const std::vector<std::string>& pack) {
    post_ = PostedDuringThePack();
    const fx::Layout reference = fx::CopyBoard(board_, dir_.path() / "reference");
    trace_ = TraceOf(reference, pack);
    ASSERT_FALSE(trace_.empty());
#ifdef _WIN32
    packed_ = fx::SnapshotOf(reference.msg_dir);
#endif
    fx::AppendPost(reference, post_);
    packed_then_posted_ = fx::SnapshotOf(reference.msg_dir);
    const fx::Layout posted = fx::CopyBoard(board_, dir_.path() / "posted");
    fx::AppendPost(posted, post_);
    posted_unpacked_ = fx::SnapshotOf(posted.msg_dir);
    ASSERT_TRUE(fx::RunDrovane(posted, pack).Exited(0));
    posted_then_packed_ = fx::SnapshotOf(posted.msg_dir);
  }

  fx::Message post_;
  std::vector<std::string> trace_;
  fx::DirectorySnapshot packed_then_posted_;
#ifdef _WIN32
  fx::DirectorySnapshot packed_;  // the base packed without the post
#endif
  fx::DirectorySnapshot posted_unpacked_;
  fx::DirectorySnapshot posted_then_packed_;
};

// The board software posts a message while a pack runs, taking no lock,
// with the pack stopped at each of its operations in turn. Either the post
// came early enough to be packed with the rest (or late enough to land on
// the packed base), or the pack notices the change, removes its copies and
// replaces nothing; it never succeeds without the post.
class PostDuringPack : public PostAroundAPack {
 protected:
  void SetUp() override {
    Concurrency::SetUp();
    Prepare(kPack);
  }

  // Posts with the pack stopped before each operation from `first` to
  // `last`; returns how many of them refused the pack (on Windows: how many
  // turned the board away).
  int PostAtEachOf(std::int64_t first, std::int64_t last) {
    const std::string changed = "\xFE The message base changed during the pack: nothing replaced";
    std::atomic<int> packed_with{0};
    std::atomic<int> posted_after{0};
    std::atomic<int> refused{0};
    std::atomic<std::int64_t> points{0};
    ForEachPoint(LoopPoints(trace_, first, last), [&](std::int64_t n) -> std::optional<std::string> {
      ++points;
      const std::string what = Operation(trace_, n);
      const fx::Layout board = fx::CopyBoard(board_, dir_.path() / ("run-" + std::to_string(n)));
      PausedRun run(board, kPack, n, dir_.path() / ("paused-" + std::to_string(n)));
      if (!run.Paused()) return what + ": the pack did not stop there\n" + ::testing::PrintToString(run.Finish());
#ifdef _WIN32
      // On Windows no program gets past the files the pack holds, lock or
      // no lock: the board is turned away (and posts later), and the pack
      // goes on with the base as it was.
      bool turned_away = false;
      try {
        fx::AppendPost(board, post_);
      } catch (const std::exception&) {
        turned_away = true;
      }
#else
      fx::AppendPost(board, post_);
#endif
      const fx::RunResult done = run.Finish();
      const fx::DirectorySnapshot after = fx::SnapshotOf(board.msg_dir);
      std::optional<std::string> problem;
#ifdef _WIN32
      if (turned_away) {
        if (done.Exited(0) && after == packed_) {
          ++refused;
        } else {
          problem = what + ": the board was turned away, so the pack should have packed the base as it was;" +
                    fx::SnapshotDifference(after, packed_) + "\n" + ::testing::PrintToString(done);
        }
        std::error_code ec;
        fs::remove_all(board.root, ec);
        return problem;
      }
#endif
      if (done.Exited(0) && after == posted_then_packed_) {
        ++packed_with;
      } else if (done.Exited(0) && after == packed_then_posted_) {
        ++posted_after;
      } else if (done.Exited(0)) {
        problem = what + ": the pack succeeded without the post;" + fx::SnapshotDifference(after, posted_then_packed_);
      } else if (!done.Exited(5) || !ReportsError(done, 5) || done.out.find(changed) == std::string::npos) {
        problem = what + ": want the report that the base changed, error 5\n" + ::testing::PrintToString(done);
      } else if (after != posted_unpacked_) {
        problem = what + ": a refused pack must leave the old base and the post;" +
                  fx::SnapshotDifference(after, posted_unpacked_);
      } else {
        ++refused;
      }
      std::error_code ec;
      fs::remove_all(board.root, ec);
      return problem;
    });
    Tally("a post during the pack, operations " + std::to_string(first) + " to " + std::to_string(last), points.load(),
          ", packed with it " + std::to_string(packed_with) + ", posted after it " + std::to_string(posted_after) +
              ", refused " + std::to_string(refused));
    return refused;
  }

  // The last operation before the pack starts to put its copies in place:
  // the flush of the last copy.
  std::int64_t CopiesFlushed() const {
    for (std::size_t i = trace_.size(); i > 0; --i) {
      if (trace_[i - 1].find(" sync ") != std::string::npos && trace_[i - 1].find(".TMP") != std::string::npos) {
        return static_cast<std::int64_t>(i);
      }
    }
    return 0;
  }

  static inline const std::vector<std::string> kPack = {"-P", "-R", "-DEL"};
};

// From the start of the run until the last copy is on disk.
TEST_F(PostDuringPack, APostWhileThePackReadsTheBaseAndWritesItsCopiesIsNeverLost) {
  const std::int64_t flushed = CopiesFlushed();
  ASSERT_GT(flushed, 0) << "the pack flushes its copies";
  EXPECT_GT(PostAtEachOf(1, flushed), 0) << "no point of the pack saw the post arrive";
}

// The board software as it posts when it takes locks: it locks each file
// it writes, in the order it writes them, on a descriptor of its own, and
// when any of them is held by somebody else it lets go of all and tries
// again later. Sets `turned_away` at its first refusal; returns how many
// tries were refused before the post went in.
int PostLikeTheBoard(const fx::Layout& board, const fx::Message& post, LockFamily family,
                     std::atomic<bool>& turned_away) {
  const char* const order[] = {"MSGTXT.BBS", "MSGHDR.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS"};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int refused = 0;; ++refused) {
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const char* file : order) {
      locks.push_back(std::make_unique<HeldLock>(board.MsgFile(file), family));
      if (!locks.back()->Held()) break;
    }
    if (locks.size() == std::size(order) && locks.back()->Held()) {
      fx::AppendPost(board, post);
      return refused;
    }
    turned_away = true;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the base stayed locked for a minute");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A board that locks while it posts, with the pack stopped at each of its
// operations in turn, the replacement included: while the job holds the
// base the board waits, and its post lands on the packed base; before the
// job takes its locks the post is packed with the rest, or the pack, finding
// a file locked by the board, changes nothing. Nothing is lost.
TEST_F(PostDuringPack, APostByABoardThatLocksWaitsForThePackAndIsNeverLost) {
  for (const LockFamily family : kBoardFamilies) {
    SCOPED_TRACE(NameOf(family));
    std::atomic<int> waited{0};
    std::atomic<std::int64_t> points{0};
    ForEachOperation(
        trace_, static_cast<std::int64_t>(trace_.size()), [&](std::int64_t n) -> std::optional<std::string> {
          ++points;
          const std::string what = Operation(trace_, n);
          const fx::Layout board = fx::CopyBoard(board_, dir_.path() / ("locking-" + std::to_string(n)));
          PausedRun run(board, kPack, n, dir_.path() / ("locking-paused-" + std::to_string(n)));
          if (!run.Paused()) return what + ": the pack did not stop there\n" + ::testing::PrintToString(run.Finish());
          // The pack goes on once the board has posted or been turned away.
          std::atomic<bool> turned_away{false};
          auto poster =
              std::async(std::launch::async, [&] { return PostLikeTheBoard(board, post_, family, turned_away); });
          while (!turned_away && poster.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
          }
          const fx::RunResult done = run.Finish();
          const int refused = poster.get();
          const fx::DirectorySnapshot after = fx::SnapshotOf(board.msg_dir);
          std::optional<std::string> problem;
          if (!done.Exited(0)) {
            // The board may hold a file at the moment the pack first locks it:
            // the pack is refused before it changes anything.
            if (!done.Exited(5) || !ReportsError(done, 5)) {
              problem = what + ": the pack failed\n" + ::testing::PrintToString(done);
            } else if (after != posted_unpacked_) {
              problem = what + ": a refused pack must leave the old base and the post;" +
                        fx::SnapshotDifference(after, posted_unpacked_);
            }
          } else if (refused > 0 && after != packed_then_posted_) {
            problem = what + ": the board waited, so its post belongs on the packed base;" +
                      fx::SnapshotDifference(after, packed_then_posted_);
          } else if (refused == 0 && after != posted_then_packed_) {
            problem = what + ": the board got through, so the pack should have packed its post;" +
                      fx::SnapshotDifference(after, posted_then_packed_);
          }
          if (refused > 0) ++waited;
          std::error_code ec;
          fs::remove_all(board.root, ec);
          return problem;
        });
    Tally("a locking board posting during the pack", points.load(), ", made to wait " + std::to_string(waited));
    EXPECT_GT(waited.load(), 0) << "the board was never made to wait";
  }
}

// The board posts, taking no lock, while a write-in-place pack runs, the
// pack stopped at each of its operations in turn. The pack ends with the
// post kept (packed with the rest, carried over to the packed base, or
// posted to it after the pack), or it finds a change it cannot explain and
// stops, its progress record kept, and the next run, the index rebuild or
// the pack again, finishes it with the post kept. It never succeeds without
// the post.
class PostDuringPackInPlace : public PostAroundAPack {
 protected:
  void SetUp() override {
    Concurrency::SetUp();
    Prepare(kPack);
  }

  // How a base that a run left holds the post `written`: "packed with it",
  // "carried over", "posted after it", or nothing when it does not.
  std::optional<std::string> HowKept(const fx::DirectorySnapshot& after, const fx::WrittenPost& written,
                                     std::string* difference) const {
    if (after == posted_then_packed_) return "packed with it";
    if (after == packed_then_posted_) return "posted after it";
    *difference = fx::CarriedPostDifference(after, packed_then_posted_, written);
    if (difference->empty()) return "carried over";
    return std::nullopt;
  }

  static inline const std::vector<std::string> kPack = {"-P", "-W", "-R", "-DEL"};
};

TEST_F(PostDuringPackInPlace, APostWhileThePackWritesInPlaceIsNeverLost) {
  const std::string changed = " changed during the write-in-place pack: not finished\r\n";
  std::mutex guard;
  std::map<std::string, int> ends;
  const std::int64_t points = ForEachOperation(
      trace_, static_cast<std::int64_t>(trace_.size()), [&](std::int64_t n) -> std::optional<std::string> {
        const std::string what = Operation(trace_, n);
        const fx::Layout board = fx::CopyBoard(board_, dir_.path() / ("in-place-" + std::to_string(n)));
        PausedRun run(board, kPack, n, dir_.path() / ("in-place-paused-" + std::to_string(n)));
        if (!run.Paused()) return what + ": the pack did not stop there\n" + ::testing::PrintToString(run.Finish());
        fx::WrittenPost written;
        std::optional<std::string> problem;
        std::string end;
#ifdef _WIN32
        // As in the normal mode: the board is turned away from the files the
        // pack holds, and the pack goes on with the base as it was.
        bool turned_away = false;
        try {
          written = fx::PostAndKeep(board, post_);
        } catch (const std::exception&) {
          turned_away = true;
        }
        if (turned_away) {
          const fx::RunResult done = run.Finish();
          const fx::DirectorySnapshot after = fx::SnapshotOf(board.msg_dir);
          if (!done.Exited(0) || after != packed_) {
            problem = what + ": the board was turned away, so the pack should have packed the base as it was;" +
                      fx::SnapshotDifference(after, packed_) + "\n" + ::testing::PrintToString(done);
          }
          std::error_code ec;
          fs::remove_all(board.root, ec);
          std::lock_guard<std::mutex> lock(guard);
          ++ends["turned away"];
          return problem;
        }
#else
        written = fx::PostAndKeep(board, post_);
#endif
        const fx::DirectorySnapshot posted = fx::SnapshotOf(board.msg_dir);
        const fx::RunResult done = run.Finish();
        std::string difference;
        const bool refused_unwritten =
            done.Exited(5) &&
            done.out.find("\xFE The message base changed during the pack: nothing replaced") != std::string::npos;
        if (refused_unwritten) {
          // The post came while the scan read the headers: the pack wrote
          // nothing, and the next run packs the base with the post.
          if (fx::SnapshotOf(board.msg_dir) != posted) {
            problem = what + ": a pack refused before its first write changed the base";
          } else {
            end = "refused before the first write";
          }
        } else if (done.Exited(0)) {
          const auto how = HowKept(fx::SnapshotOf(board.msg_dir), written, &difference);
          if (how) {
            end = *how;
          } else {
            problem = what + ": the pack succeeded without the post; against the post carried over:" + difference;
          }
        } else if (!done.Exited(5) || !ReportsError(done, 5) || done.out.find(changed) == std::string::npos ||
                   done.err.find(": File access denied (error 5)\n") == std::string::npos ||
                   !fs::exists(board.MsgFile("DROVANE.WIP"))) {
          problem = what + ": want the report that a file changed, error 5, the progress record kept\n" +
                    ::testing::PrintToString(done);
        } else {
          // The next run finishes the pack, whichever job it is.
          const std::vector<std::string> next_job = n % 2 == 0 ? kPack : std::vector<std::string>{"-I"};
          const fx::RunResult next = fx::RunDrovane(board, next_job);
          const fx::DirectorySnapshot after = fx::SnapshotOf(board.msg_dir);
          if (!next.Exited(0) || after.count("DROVANE.WIP") != 0) {
            problem = what + ": the run after the stop did not finish the pack\n" + ::testing::PrintToString(next);
          } else if (const auto how = HowKept(after, written, &difference)) {
            end = "stopped, then " + *how;
          } else {
            problem = what + ": the run after the stop lost the post; against the post carried over:" + difference;
          }
        }
        std::error_code ec;
        fs::remove_all(board.root, ec);
        if (!problem) {
          std::lock_guard<std::mutex> lock(guard);
          ++ends[end];
        }
        return problem;
      });
  std::string detail;
  for (const auto& [end, count] : ends) detail += ", " + end + " " + std::to_string(count);
  Tally("a post during a write-in-place pack", points, detail);
}

}  // namespace
}  // namespace drovane::faults
