#include "support/faulty_system.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/error_numbers.h"
#include "platform/names.h"

namespace drovane::fixture {

namespace {

using platform::OpKind;

const char* KindName(OpKind op) {
  switch (op) {
    case OpKind::kOpen:
      return "open";
    case OpKind::kCreate:
      return "create";
    case OpKind::kRead:
      return "read";
    case OpKind::kWrite:
      return "write";
    case OpKind::kSeek:
      return "seek";
    case OpKind::kSize:
      return "size";
    case OpKind::kTruncate:
      return "truncate";
    case OpKind::kSync:
      return "sync";
    case OpKind::kWriteBack:
      return "writeback";
    case OpKind::kClose:
      return "close";
    case OpKind::kDelete:
      return "delete";
    case OpKind::kRename:
      return "rename";
    case OpKind::kLink:
      return "link";
    case OpKind::kOther:
      return "other";
  }
  return "other";
}

// What every operation of a crashed run answers: it does nothing.
constexpr int kAfterCrash = err::kAccessDenied;

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Creates `marker` and waits until it is removed (a minute at most, so
// that a test that forgets it does not leave the run behind for ever). The
// marker comes by a rename, closed: a test that sees it may remove it at
// once, which Windows refuses while the file is open.
void PauseOn(const std::string& marker) {
  const std::string written = marker + ".new";
  { std::ofstream(written).put('\n'); }
  std::error_code ec;
  std::filesystem::rename(written, marker, ec);
  for (int waited = 0; waited < 6000 && std::filesystem::exists(marker); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string HostOf(const std::string& path) { return platform::HostPath(path).value_or(path); }

}  // namespace

bool ParseFaultPlan(const std::string& text, FaultPlan* plan, const std::string& save_dir,
                    const std::string& pause_file) {
  const auto first = text.find(':');
  if (first == std::string::npos) return false;
  const std::string mode = text.substr(0, first);
  const std::string rest = text.substr(first + 1);
  const auto second = rest.find(':');
  const std::string at = rest.substr(0, second);
  char* end = nullptr;
  FaultPlan parsed;
  parsed.at = std::strtoll(at.c_str(), &end, 10);
  if (at.empty() || *end != '\0' || parsed.at < 1) return false;
  const bool wants_error = mode == "fail-once" || mode == "fail-from" || mode == "signal";
  if (wants_error != (second != std::string::npos)) return false;
  if (wants_error) {
    const std::string error = rest.substr(second + 1);
    parsed.error = static_cast<int>(std::strtol(error.c_str(), &end, 10));
    if (error.empty() || *end != '\0' || parsed.error == 0) return false;
  }
  const bool power_cut = mode == "crash" || mode == "crash-dir" || mode == "crash-save";
  if (power_cut && !PowerCutsSimulated()) return false;
  if (mode == "fail-once") {
    parsed.mode = FaultPlan::Mode::kFailOnce;
  } else if (mode == "fail-from") {
    parsed.mode = FaultPlan::Mode::kFailFrom;
  } else if (mode == "crash" || mode == "crash-dir" || mode == "kill") {
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = mode == "crash"       ? FaultPlan::Loss::kUnflushedData
                  : mode == "crash-dir" ? FaultPlan::Loss::kUnflushedDataAndDirectories
                                        : FaultPlan::Loss::kNothing;
  } else if (mode == "crash-save") {
    if (save_dir.empty()) return false;
    parsed.mode = FaultPlan::Mode::kCrash;
    parsed.loss = FaultPlan::Loss::kSaved;
    parsed.save_dir = save_dir;
  } else if (mode == "signal") {
    parsed.mode = FaultPlan::Mode::kSignal;
  } else if (mode == "pause") {
    if (pause_file.empty()) return false;
    parsed.mode = FaultPlan::Mode::kPause;
    parsed.pause_file = pause_file;
  } else {
    return false;
  }
  *plan = parsed;
  return true;
}

FaultOptions FaultySystem::OptionsFromEnvironment() {
  FaultOptions options;
  options.crash_end = FaultOptions::CrashEnd::kEndProcess;
  const std::string text = EnvironmentValue("DROVANE_FAULT");
  if (!text.empty() && !ParseFaultPlan(text, &options.plan, EnvironmentValue("DROVANE_FAULT_SAVE"),
                                       EnvironmentValue("DROVANE_FAULT_PAUSE"))) {
    options.plan = FaultPlan{};
  }
  options.trace_file = EnvironmentValue("DROVANE_FAULT_TRACE");
  if (const std::string most = EnvironmentValue("DROVANE_FAULT_FREE_SPACE"); !most.empty()) {
    char* end = nullptr;
    const long long bytes = std::strtoll(most.c_str(), &end, 10);
    if (*end == '\0' && bytes >= 0) options.most_free_space = bytes;
  }
  if (const std::string step = EnvironmentValue("DROVANE_FAULT_CLOCK_STEP"); !step.empty()) {
    char* end = nullptr;
    const double seconds = std::strtod(step.c_str(), &end);
    if (*end == '\0' && seconds > 0) options.clock_step = seconds;
  }
  return options;
}

FaultySystem::FaultySystem(platform::OperatingSystem& host, FaultOptions options)
    : host_(host), options_(std::move(options)) {
  if (!options_.trace_file.empty()) trace_.open(options_.trace_file, std::ios::binary | std::ios::trunc);
}

FaultySystem::~FaultySystem() = default;

bool FaultySystem::Tracking() const {
  return options_.plan.mode == FaultPlan::Mode::kCrash && options_.plan.loss != FaultPlan::Loss::kNothing;
}

void FaultySystem::Crash() {
  switch (options_.plan.loss) {
    case FaultPlan::Loss::kUnflushedData:
    case FaultPlan::Loss::kUnflushedDataAndDirectories:
      record_.Restore(options_.plan.loss == FaultPlan::Loss::kUnflushedDataAndDirectories);
      break;
    case FaultPlan::Loss::kNothing:
      break;
    case FaultPlan::Loss::kSaved:
      record_.Save(options_.plan.save_dir);
      break;
  }
  crashed_ = true;
  if (options_.crash_end == FaultOptions::CrashEnd::kEndProcess) {
    if (trace_.is_open()) trace_.flush();
    std::_Exit(kCrashExitCode);
  }
}

void FaultySystem::EndOfRun() {
  if (!crashed_ && options_.plan.mode == FaultPlan::Mode::kCrash && options_.plan.at > count_) Crash();
}

int FaultySystem::Fault(OpKind op, const std::string& path) {
  if (crashed_) return kAfterCrash;
  ++count_;
  if (trace_.is_open()) trace_ << count_ << ' ' << KindName(op) << ' ' << path << '\n' << std::flush;
  const FaultPlan& plan = options_.plan;
  const bool here = count_ == plan.at;
  switch (plan.mode) {
    case FaultPlan::Mode::kNone:
      break;
    case FaultPlan::Mode::kFailOnce:
      if (here) return plan.error;
      break;
    case FaultPlan::Mode::kFailFrom:
      if (count_ >= plan.at) return plan.error;
      break;
    case FaultPlan::Mode::kCrash:
      if (!here) break;
      Crash();
      return kAfterCrash;
    case FaultPlan::Mode::kPause:
      if (here) PauseOn(plan.pause_file);
      break;
    case FaultPlan::Mode::kSignal:
      if (!here) break;
      if (!options_.simulated_signals) {
        std::raise(plan.error);
      } else if (holding_signals_) {
        if (held_signal_ == 0) held_signal_ = plan.error;
      } else {
        // Not held, the signal ends the process where it lands: a kill.
        killed_by_signal_ = plan.error;
        crashed_ = true;
        return kAfterCrash;
      }
      break;
  }
  return 0;
}

std::string FaultySystem::Within(const std::string& path) const {
  const std::string& dir = options_.working_directory;
  if (dir.empty()) return path;
  if (path.empty()) return dir + "/";
  const bool absolute = path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':');
  return absolute ? path : dir + "/" + path;
}

int FaultySystem::OpenFile(const std::string& path, platform::OpenMode mode, platform::OpenedFile* file) {
  if (const int e = Fault(OpKind::kOpen, path)) return e;
  return host_.OpenFile(Within(path), mode, file);
}

int FaultySystem::CreateFile(const std::string& path, const std::string& replaces, platform::OpenedFile* file) {
  if (const int e = Fault(OpKind::kCreate, path)) return e;
  if (Tracking()) record_.Create(HostOf(Within(path)));
  return host_.CreateFile(Within(path), replaces.empty() ? replaces : Within(replaces), file);
}

int FaultySystem::ReadAt(const platform::OpenedFile& file, char* bytes, std::size_t size, std::int64_t offset,
                         std::size_t* got) {
  *got = 0;
  if (const int e = Fault(OpKind::kRead, file.host_path)) return e;
  return host_.ReadAt(file, bytes, size, offset, got);
}

int FaultySystem::WriteAt(const platform::OpenedFile& file, const char* bytes, std::size_t size, std::int64_t offset) {
  if (const int e = Fault(OpKind::kWrite, file.host_path)) return e;
  if (Tracking()) record_.Write(file.host_path);
  return host_.WriteAt(file, bytes, size, offset);
}

int FaultySystem::StartWriteBack(const platform::OpenedFile& file, std::int64_t offset, std::int64_t size,
                                 bool* unsupported) {
  *unsupported = false;
  if (const int e = Fault(OpKind::kWriteBack, file.host_path)) return e;
  return host_.StartWriteBack(file, offset, size, unsupported);
}

int FaultySystem::MeasureFile(const platform::OpenedFile& file, std::int64_t* bytes) {
  if (crashed_) return kAfterCrash;
  return host_.MeasureFile(file, bytes);
}

int FaultySystem::CutFile(const platform::OpenedFile& file, std::int64_t bytes, std::int64_t unless_longer_than,
                          std::int64_t* grown_to) {
  *grown_to = -1;
  if (const int e = Fault(OpKind::kTruncate, file.host_path)) return e;
  if (Tracking()) record_.Write(file.host_path);
  return host_.CutFile(file, bytes, unless_longer_than, grown_to);
}

int FaultySystem::FlushFile(const platform::OpenedFile& file, bool data_only) {
  if (const int e = Fault(OpKind::kSync, file.host_path)) return e;
  if (const int e = host_.FlushFile(file, data_only)) return e;
  if (Tracking()) record_.Sync(file.host_path);
  return 0;
}

int FaultySystem::FlushFiles(std::span<const platform::OpenedFile* const> files, bool data_only, std::size_t* failed) {
  *failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const int e = FlushFile(*files[i], data_only)) {
      *failed = i;
      return e;
    }
  }
  return 0;
}

int FaultySystem::CloseFile(const platform::OpenedFile& file) {
  // A failed or crashed close still lets the handle go: the run must not
  // keep what it closed.
  const int e = Fault(OpKind::kClose, file.host_path);
  const int closed = host_.CloseFile(file);
  return e != 0 ? e : closed;
}

int FaultySystem::DeleteFile(const std::string& path) {
  if (const int e = Fault(OpKind::kDelete, path)) return e;
  if (Tracking()) record_.Delete(HostOf(Within(path)));
  return host_.DeleteFile(Within(path));
}

int FaultySystem::RenameFile(const std::string& from, const std::string& to) {
  if (const int e = Fault(OpKind::kRename, from)) return e;
  if (Tracking()) record_.Rename(HostOf(Within(from)), HostOf(Within(to)));
  return host_.RenameFile(Within(from), Within(to));
}

int FaultySystem::SyncDirectory(const std::string& dir) {
  const std::string within = Within(dir.empty() ? std::string(".") : dir);
  const std::string host = HostOf(within);
  if (const int e = Fault(OpKind::kSync, host)) return e;
  if (const int e = host_.SyncDirectory(within)) return e;
  if (Tracking()) record_.SyncDirectory(host);
  return 0;
}

int FaultySystem::IdentifyFile(const std::string& path, platform::FileIdentity* identity) {
  if (crashed_) return kAfterCrash;
  return host_.IdentifyFile(Within(path), identity);
}

bool FaultySystem::DirectoryExists(const std::string& path) {
  if (crashed_) return false;
  return host_.DirectoryExists(Within(path));
}

// A directory's own creation, removal or rename is taken as durable at
// once (the callers flush the directory that holds it right after); what
// is inside counts file by file.
int FaultySystem::MakeDirectory(const std::string& path, const std::string& like) {
  if (const int e = Fault(OpKind::kCreate, path)) return e;
  return host_.MakeDirectory(Within(path), Within(like));
}

int FaultySystem::RemoveTree(const std::string& path) {
  if (const int e = Fault(OpKind::kDelete, path)) return e;
  return host_.RemoveTree(Within(path));
}

int FaultySystem::RenameDirectory(const std::string& from, const std::string& to) {
  if (const int e = Fault(OpKind::kRename, from)) return e;
  return host_.RenameDirectory(Within(from), Within(to));
}

int FaultySystem::LinkFile(const std::string& from, const std::string& to, bool* linked) {
  *linked = false;
  if (const int e = Fault(OpKind::kLink, to)) return e;
  if (Tracking()) record_.Link(HostOf(Within(from)), HostOf(Within(to)));
  return host_.LinkFile(Within(from), Within(to), linked);
}

int FaultySystem::OpenForHold(const std::string& path, platform::OpenedFile* file) {
  if (const int e = Fault(OpKind::kOpen, path)) return e;
  return host_.OpenForHold(Within(path), file);
}

int FaultySystem::LockDirectory(const std::string& dir) {
  if (crashed_) return kAfterCrash;
  return host_.LockDirectory(Within(dir));
}

void FaultySystem::ReleaseDirectoryLock() { host_.ReleaseDirectoryLock(); }

int FaultySystem::OpenTextFile(const std::string& path, bool create, platform::OpenedFile* file) {
  if (const int e = Fault(create ? OpKind::kCreate : OpKind::kOpen, path)) return e;
  return host_.OpenTextFile(Within(path), create, file);
}

int FaultySystem::AppendText(const platform::OpenedFile& file, std::string_view bytes) {
  if (const int e = Fault(OpKind::kWrite, "text")) return e;
  return host_.AppendText(file, bytes);
}

std::int64_t FaultySystem::FreeSpace(std::string_view dir) {
  const std::int64_t bytes = host_.FreeSpace(Within(std::string(dir)));
  const std::int64_t most = options_.most_free_space;
  return most >= 0 && most < bytes ? most : bytes;
}

platform::DateTime FaultySystem::Now() { return host_.Now(); }

double FaultySystem::MonotonicSeconds() {
  // The n-th reading is n steps: a machine exactly as slow as the test
  // wants.
  if (options_.clock_step > 0) return options_.clock_step * static_cast<double>(++clock_readings_);
  return host_.MonotonicSeconds();
}

std::optional<std::string> FaultySystem::GetEnv(const char* name) {
  if (!options_.environment) return host_.GetEnv(name);
  const auto it = options_.environment->find(name);
  if (it == options_.environment->end()) return std::nullopt;
  return it->second;
}

void FaultySystem::HoldStopSignals() {
  if (!options_.simulated_signals) return host_.HoldStopSignals();
  holding_signals_ = true;
  held_signal_ = 0;
}

int FaultySystem::HeldStopSignal() {
  if (!options_.simulated_signals) return host_.HeldStopSignal();
  return held_signal_;
}

void FaultySystem::ReleaseStopSignals() {
  if (!options_.simulated_signals) return host_.ReleaseStopSignals();
  holding_signals_ = false;
  held_signal_ = 0;
}

}  // namespace drovane::fixture
