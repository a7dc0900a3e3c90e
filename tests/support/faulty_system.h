// An operating system for tests: it wraps the host's and, by a plan, fails
// the n-th operation with a chosen error number (once, or from then on),
// ends the run there as a crash would, or pauses it, and it can stand in for
// a nearly full disk and a slow clock.
//
// Operations are counted as they reach the system: every open, creation,
// read, write, start of a write-back, cut, flush and close of a file, every
// deletion, rename and flush of a directory, every open of a file to hold
// and every open of and write to a text file. A crash either loses nothing
// (a kill), or what a power cut loses: every byte written to a file after
// its last flush, and with kUnflushedDataAndDirectories every creation,
// deletion and rename not made durable by a flush of its directory (POSIX
// only: elsewhere a power cut is refused).
//
// A crash ends the process (the test build of the programs), or, for a run
// in the test's own process, makes the operation it comes at and every one
// after it fail without doing anything: what the run does from there on, its
// clean-up included, never reaches the disk, as nothing a process does after
// a power cut does. No exception is thrown, so a crash may come in a
// destructor's close as well as anywhere else.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/operating_system.h"
#include "support/power_cut_record.h"

namespace drovane::fixture {

// The exit code of a crash of a test program; no error number uses it.
inline constexpr int kCrashExitCode = 99;

struct FaultPlan {
  enum class Mode { kNone, kFailOnce, kFailFrom, kCrash, kPause, kSignal };
  Mode mode = Mode::kNone;
  std::int64_t at = 0;  // 1-based operation index
  int error = 0;        // error number to report; with kSignal the signal
  // With kCrash: what the crash loses.
  enum class Loss { kUnflushedData, kUnflushedDataAndDirectories, kNothing, kSaved };
  Loss loss = Loss::kUnflushedData;
  // With Loss::kSaved: where the images of what a power cut leaves go (a
  // line "path<TAB>image" in MANIFEST per file it would change, the image a
  // file of that directory or "-" for no file).
  std::string save_dir{};
  // With kPause: the file the run creates and waits on until it is removed.
  std::string pause_file{};
};

// True where a power cut can be simulated (POSIX).
bool PowerCutsSimulated();

// Parses a plan as the test programs take it in DROVANE_FAULT:
//   fail-once:N:ERR, fail-from:N:ERR, crash:N, crash-dir:N, kill:N,
//   crash-save:N (images into `save_dir`), signal:N:SIG, pause:N (waits on
//   `pause_file`). False when it is malformed, or a power cut where none is
//   simulated.
bool ParseFaultPlan(const std::string& text, FaultPlan* plan, const std::string& save_dir = {},
                    const std::string& pause_file = {});

struct FaultOptions {
  FaultPlan plan{};
  // How a crash ends the run.
  enum class CrashEnd { kEndProcess, kRefuseTheRest } crash_end = CrashEnd::kRefuseTheRest;
  // A file that receives one line per operation ("index kind path").
  std::string trace_file{};
  // The most free space any disk reports, or -1.
  std::int64_t most_free_space = -1;
  // How far the monotonic clock moves from one reading to the next, or 0
  // for the real time.
  double clock_step = 0;
  // The environment the run reads instead of the process's, when set.
  std::optional<std::map<std::string, std::string>> environment{};
  // The current directory of the run, which relative paths start from,
  // when it is not the process's own (a run in the test's process).
  std::string working_directory{};
  // Stop signals of the plan (kSignal) are noted by this object instead of
  // being sent to the process: a run in the test's process. A signal that
  // comes while the run does not hold them ends it as a kill would
  // (KilledBySignal).
  bool simulated_signals = false;
};

class FaultySystem final : public platform::OperatingSystem {
 public:
  FaultySystem(platform::OperatingSystem& host, FaultOptions options);
  ~FaultySystem() override;
  FaultySystem(const FaultySystem&) = delete;
  FaultySystem& operator=(const FaultySystem&) = delete;

  // The plan of the test programs: DROVANE_FAULT, DROVANE_FAULT_SAVE,
  // DROVANE_FAULT_PAUSE, DROVANE_FAULT_TRACE, DROVANE_FAULT_FREE_SPACE and
  // DROVANE_FAULT_CLOCK_STEP; a crash ends the process. A malformed plan
  // is none.
  static FaultOptions OptionsFromEnvironment();

  // Operations counted so far.
  std::int64_t Operations() const { return count_; }
  // True once the run crashed.
  bool Crashed() const { return crashed_; }
  // The run is over: a crash planned past its last operation cuts the
  // power now, after everything it did.
  void EndOfRun();
  // The signal a simulated stop signal ended the run with, or 0.
  int KilledBySignal() const { return killed_by_signal_; }

  int OpenFile(const std::string& path, platform::OpenMode mode, platform::OpenedFile* file) override;
  int CreateFile(const std::string& path, const std::string& replaces, platform::OpenedFile* file) override;
  int ReadAt(const platform::OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset,
             std::size_t* got) override;
  int WriteAt(const platform::OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) override;
  int StartWriteBack(const platform::OpenedFile& file, std::int64_t offset, std::int64_t size,
                     bool* unsupported) override;
  int MeasureFile(const platform::OpenedFile& file, std::int64_t* bytes) override;
  int CutFile(const platform::OpenedFile& file, std::int64_t bytes, std::int64_t unless_longer_than,
              std::int64_t* grown_to) override;
  int FlushFile(const platform::OpenedFile& file, bool data_only) override;
  // One after another in their order, each file its own operation: a plan
  // meets every point between them.
  int FlushFiles(std::span<const platform::OpenedFile* const> files, bool data_only, std::size_t* failed) override;
  int CloseFile(const platform::OpenedFile& file) override;
  int DeleteFile(const std::string& path) override;
  int RenameFile(const std::string& from, const std::string& to) override;
  int SyncDirectory(const std::string& dir) override;
  int IdentifyFile(const std::string& path, platform::FileIdentity* identity) override;
  bool DirectoryExists(const std::string& path) override;
  int MakeDirectory(const std::string& path, const std::string& like) override;
  int RemoveTree(const std::string& path) override;
  int RenameDirectory(const std::string& from, const std::string& to) override;
  int LinkFile(const std::string& from, const std::string& to, bool* linked) override;
  int OpenForHold(const std::string& path, platform::OpenedFile* file) override;
  int LockDirectory(const std::string& dir) override;
  void ReleaseDirectoryLock() override;
  int OpenTextFile(const std::string& path, bool create, platform::OpenedFile* file) override;
  int AppendText(const platform::OpenedFile& file, std::string_view bytes) override;
  std::int64_t FreeSpace(std::string_view dir) override;
  platform::DateTime Now() override;
  double MonotonicSeconds() override;
  std::optional<std::string> GetEnv(const char* name) override;
  void HoldStopSignals() override;
  int HeldStopSignal() override;
  void ReleaseStopSignals() override;

 private:
  // Counts one operation and carries out the plan there: 0, or the error
  // the operation fails with.
  int Fault(platform::OpKind op, const std::string& path);
  // `path` as seen from the run's current directory.
  std::string Within(const std::string& path) const;
  // Loses what the plan says and ends the process, or refuses the rest.
  void Crash();
  bool Tracking() const;

  platform::OperatingSystem& host_;
  FaultOptions options_;
  std::int64_t count_ = 0;
  std::int64_t clock_readings_ = 0;
  bool crashed_ = false;
  int killed_by_signal_ = 0;
  bool holding_signals_ = false;
  int held_signal_ = 0;
  std::ofstream trace_;
  PowerCutRecord record_;
};

}  // namespace drovane::fixture
