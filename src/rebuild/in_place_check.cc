#include "rebuild/in_place_check.h"

#include <algorithm>
#include <string>

#include "base/in_place_records.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/process_limits.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "rebuild/header_rebuild.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kInPlaceCheck;

// The redo areas take what the free space and the file-size limit allow up
// to one chunk each: larger ones would not make the chunks larger. Only the
// user phase, which saves every record it translates, fills them; the
// compactions save less (SaveCapacity). A record's load holds its plan to
// the same bound.
constexpr std::int64_t kMostRedoBytes = kInPlaceMostRedoBytes;
// Room for the redo record in front of the saved records.
constexpr std::int64_t kInPlaceBlockBytes = kInPlaceBlock;
// What a line of the log can take, its stamp and line end included: the
// longest, a line of the board report, takes 81.
constexpr std::int64_t kLogLineBytes = 100;
// The last lines of the run: "Packing Complete" and the run time, the
// stop at a safe point and the run time, or the three of a failure.
constexpr std::int64_t kClosingLogLines = 3;
// The most files a phase opens beside the held ones and the progress
// record: the header phase has the header file and the three index files
// open at once. With the progress record these are all the pack adds to
// what is open when it checks its limits, as runs under ever lower
// open-file limits show.
constexpr std::int64_t kPhaseOpens = 4;
// Free descriptors kept beyond the pack's peak: the directory is opened
// for a moment to flush it, and a failure later in the pack must still be
// able to open error.log for its report.
constexpr std::int64_t kSpareDescriptors = 2;

// Bytes of the whole records of a base file, -1 when it is missing.
std::int64_t BytesOf(const PackRun& pack, const char* name, std::size_t record_size) {
  CheckedFile file;
  const int code = file.TryOpenExisting(pack.run.Os(), pack.run.MsgFile(name), record_size, pack.decisions.sharing);
  if (code == err::kFileNotFound) return -1;
  if (code != 0) file.RaiseOpenFailure(code, HERE);
  const std::int64_t records = file.Length(HERE);
  file.Close(HERE);
  return records * static_cast<std::int64_t>(record_size);
}

// Where the run's log is, as the run spells it.
std::string LogPath(const RunContext& run) { return run.settings.log_file; }

// Bytes of a file now, 0 when it is missing.
std::int64_t SizeOf(platform::OperatingSystem& system, const std::string& path) {
  platform::FileIdentity file;
  if (system.IdentifyFile(path, &file) != 0 || !file.exists) return 0;
  return file.size;
}

// The most bytes any file the pack writes reaches: the base files it
// rewrites stay within their size, but the index files are written anew
// for the survivors and LASTREAD.BBS is padded to a record per user; the
// progress record at its largest (`progress_bytes`); the log with the
// `log_lines` still to come.
std::int64_t LargestWrite(const RunContext& run, const PackDecisions& decisions, std::int64_t survivors,
                          std::int64_t progress_bytes, std::int64_t log_lines) {
  std::int64_t largest = std::max({progress_bytes, survivors * static_cast<std::int64_t>(kIdxSize),
                                   survivors * static_cast<std::int64_t>(kToIdxSize)});
  for (const char* name : {names::kMsgTxt, names::kMsgHdr, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo}) {
    largest = std::max(largest, SizeOf(run.Os(), run.MsgFile(name)));
  }
  // The user files matter only to a pack that renumbers.
  if (decisions.renumber) {
    const std::int64_t users_bytes = SizeOf(run.Os(), run.MsgFile(names::kUsers));
    largest = std::max(largest, users_bytes);
    // Only a LASTREAD.BBS that exists is padded.
    if (run.Os().FileExists(run.MsgFile(names::kLastRead))) {
      const std::int64_t padded =
          users_bytes / static_cast<std::int64_t>(kUserSize) * static_cast<std::int64_t>(kLastReadSize);
      largest = std::max({largest, SizeOf(run.Os(), run.MsgFile(names::kLastRead)), padded});
    }
  }
  if (run.settings.log) largest = std::max(largest, SizeOf(run.Os(), LogPath(run)) + log_lines * kLogLineBytes);
  return largest;
}

// Refuses a pack that a limit of the process would stop half-way, before
// it writes: every later run would stop at the same place, with the board
// running on a half-packed base meanwhile. `opens` is how many more files
// the pack opens at its peak, `largest_file` the bytes of the largest
// file it writes (LargestWrite), `outcome` the end of the status line.
void CheckProcessLimits(const RunContext& run, std::int64_t opens, std::int64_t largest_file, const char* outcome) {
  const platform::ProcessLimits limits = platform::CurrentProcessLimits();
  const auto refuse = [&run, outcome](const std::string& limit, int error) {
    const std::string line = limit + " is too low for a write-in-place pack: " + outcome;
    Status(line);
    run.log.Write(std::string(kBullet) + line);
    RaiseFailure(error, HERE);
  };
  const std::int64_t wanted = opens + kSpareDescriptors;
  if (limits.open_files != platform::kNoLimit && platform::FreeDescriptors(wanted) < wanted) {
    refuse("The open-file limit (" + std::to_string(limits.open_files) + ")", err::kTooManyOpenFiles);
  }
  // In blocks of 1024 bytes, as the shell's ulimit -f sets it.
  if (limits.file_bytes != platform::kNoLimit && limits.file_bytes < largest_file) {
    refuse("The file-size limit (" + std::to_string(limits.file_bytes / 1024) + " blocks)", err::kWriteError);
  }
}

// The failure that follows names where the space is short: the message
// base directory, or the log.
void SayShortOfSpace(const std::string& what) { Status("Not enough free space to pack in place: " + what); }

// The log lines that finishing a pack can add at most: a header phase that
// finds every header the plan drops on an invalid board (two lines each)
// and dropped headers on every board, the closing lines and the line that
// says the pack was finished.
std::int64_t FinishingLogLines(const InPlacePlan& plan) {
  const auto dropped =
      std::max<std::int64_t>(plan.header_records - static_cast<std::int64_t>(plan.survivors.Size()), 0);
  return 4 + 2 * dropped + kBoardCount + kClosingLogLines + 1;
}

}  // namespace

std::int64_t CheckBeforeFirstWrite(const PackRun& pack, const InPlacePlan& plan,
                                   const std::array<std::uint32_t, kBoardCount + 2>& dropped_per_board) {
  const std::int64_t free = pack.run.Os().FreeSpace(pack.run.settings.msg_path);
  // The user files matter only to a pack that renumbers.
  std::int64_t padding = 0;
  std::int64_t users_and_lastread = 0;
  if (pack.decisions.renumber) {
    const std::int64_t users_bytes = BytesOf(pack, names::kUsers, kUserSize);
    const std::int64_t lastread_bytes = BytesOf(pack, names::kLastRead, kLastReadSize);
    const std::int64_t users = std::max<std::int64_t>(users_bytes, 0) / static_cast<std::int64_t>(kUserSize);
    const std::int64_t lastread = std::max<std::int64_t>(lastread_bytes, 0) / static_cast<std::int64_t>(kLastReadSize);
    // Only a LASTREAD.BBS that exists is padded.
    if (lastread_bytes >= 0) {
      padding = std::max<std::int64_t>(users - lastread, 0) * static_cast<std::int64_t>(kLastReadSize);
    }
    users_and_lastread = std::max<std::int64_t>(users_bytes, 0) + std::max<std::int64_t>(lastread_bytes, 0) + padding;
  }
  const auto survivors = static_cast<std::int64_t>(plan.survivors.Size());
  const std::int64_t least = InPlaceProgress::FileBytes(survivors, InPlaceProgress::kMinRedoBytes) + padding;
  if (free < least) {
    SayShortOfSpace("the pack needs " + std::to_string(least) + " bytes");
    RaiseDirectoryFailure(err::kWriteError, HERE, pack.run.settings.msg_path);
  }
  // A chunk never reads more than one of the files holds: a larger redo
  // area would not make the chunks larger.
  const std::int64_t useful =
      std::max({plan.text_records * static_cast<std::int64_t>(kTxtSize),
                plan.header_records * static_cast<std::int64_t>(kHdrSize), users_and_lastread}) +
      kInPlaceBlockBytes;
  std::int64_t spare = (free - InPlaceProgress::FileBytes(survivors, 0) - padding) / 2;
  // Nor larger than the file-size limit lets the progress record grow.
  const std::int64_t file_limit = platform::CurrentProcessLimits().file_bytes;
  if (file_limit != platform::kNoLimit) {
    spare = std::min(spare, (file_limit - InPlaceProgress::FileBytes(survivors, 0)) / 2);
  }
  // The redo area is whole blocks of the progress record.
  const std::int64_t redo = std::clamp(std::min(spare, useful), InPlaceProgress::kMinRedoBytes, kMostRedoBytes) /
                            kInPlaceBlock * kInPlaceBlock;

  // The log lines still to come: those of the scan not yet written, the
  // header rebuild's for the headers the scan dropped, and the closing
  // lines; the text and user phases log nothing.
  const std::int64_t lines =
      pack.run.log.CollectedLines() + HeaderRebuildLogLines(dropped_per_board) + kClosingLogLines;
  if (pack.run.settings.log && pack.run.Os().FreeSpace(pack.run.settings.log_dir) < lines * kLogLineBytes) {
    SayShortOfSpace("the log needs room for " + std::to_string(lines) + " lines");
    RaiseFailure(err::kWriteError, HERE, LogPath(pack.run));
  }
  const std::int64_t redo_bytes = std::max(redo, InPlaceProgress::kMinRedoBytes);
  CheckProcessLimits(
      pack.run, 1 + kPhaseOpens,
      LargestWrite(pack.run, pack.decisions, survivors, InPlaceProgress::FileBytes(survivors, redo_bytes), lines),
      "not packed");
  return redo_bytes;
}

void CheckBeforeFinishing(const RunContext& run, const PackDecisions& decisions, const InPlaceProgress& progress) {
  const InPlacePlan& plan = progress.Plan();
  const auto survivors = static_cast<std::int64_t>(plan.survivors.Size());
  // The progress record is open already.
  CheckProcessLimits(run, kPhaseOpens,
                     LargestWrite(run, decisions, survivors,
                                  InPlaceProgress::FileBytes(survivors, progress.RedoBytes()), FinishingLogLines(plan)),
                     "not finished");
}

}  // namespace drovane
