#include "driver/write_in_place_sequence.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/stop_signals.h"
#include "platform/system.h"
#include "rebuild/header_rebuild.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/lastread_update.h"
#include "rebuild/text_rebuild.h"
#include "run/base_hold.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "scan/header_scan.h"
#include "scan/renumber_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kWriteInPlaceSequence;

// The redo areas take what the free space allows up to one chunk each:
// larger ones would not make the chunks larger. Only the user phase, which
// saves every record it translates, fills them; the compactions save less
// (SaveCapacity).
constexpr std::int64_t kMostRedoBytes = std::max(kInPlaceChunkBytes, kInPlaceUserChunkBytes) + 4096;
// Room for the redo record in front of the saved records.
constexpr std::int64_t kInPlaceBlockBytes = 4096;
// What a line of the log can take, its stamp and line end included: the
// longest, a line of the board report, takes 81.
constexpr std::int64_t kLogLineBytes = 100;
// The last lines of the run: "Packing Complete" and the run time, the
// stop at a safe point and the run time, or the three of a failure.
constexpr std::int64_t kClosingLogLines = 3;

std::uint8_t FlagsOf(const RunSettings& settings) {
  std::uint8_t flags = 0;
  if (settings.ReNumber) flags |= kInPlaceRenumber;
  if (settings.Clean) flags |= kInPlaceClean;
  if (settings.Purge) flags |= kInPlacePurge;
  if (settings.Log) flags |= kInPlaceLog;
  return flags;
}

InPlacePlan PlanOf(PackRun& pack, const platform::DateTime& today) {
  InPlacePlan plan;
  plan.flags = FlagsOf(pack.run.settings);
  plan.year = static_cast<std::int16_t>(today.year);
  plan.month = static_cast<std::uint8_t>(today.month);
  plan.day = static_cast<std::uint8_t>(today.day);
  plan.text_records = pack.scan.text_records;
  CheckedFile Hdr;
  Hdr.OpenExisting(pack.run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.sharing);
  plan.header_records = Hdr.Length(HERE);
  Hdr.Close(HERE);
  plan.survivors = std::move(pack.scan.in_place_survivors);
  return plan;
}

// Bytes of the whole records of a base file, -1 when it is missing.
std::int64_t BytesOf(const PackRun& pack, const char* name, std::size_t record_size) {
  CheckedFile file;
  const int code = file.TryOpenExisting(pack.run.MsgFile(name), record_size, pack.sharing);
  if (code == err::kFileNotFound) return -1;
  if (code != 0) file.RaiseOpenFailure(code, HERE);
  const std::int64_t records = file.Length(HERE);
  file.Close(HERE);
  return records * static_cast<std::int64_t>(record_size);
}

// The failure that follows names where the space is short: the message
// base directory, or the log.
void SayShortOfSpace(const std::string& what) { Status("Not enough free space to pack in place: " + what); }

// What the pack can know it lacks before its first write: the space of its
// progress record, the space LASTREAD.BBS grows by when it is padded to one
// record per user, and room on the log's disk for what it will log. A
// failure here leaves the base as it was. Returns the size of the redo
// areas.
std::int64_t CheckBeforeFirstWrite(PackRun& pack, const InPlacePlan& plan) {
  const std::int64_t free = platform::FreeSpace(pack.run.settings.MsgPath);
  // The user files matter only to a pack that renumbers.
  std::int64_t padding = 0;
  std::int64_t users_and_lastread = 0;
  if (pack.run.settings.ReNumber) {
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
  const auto survivors = static_cast<std::int64_t>(plan.survivors.size());
  const std::int64_t least = InPlaceProgress::FileBytes(survivors, InPlaceProgress::kMinRedoBytes) + padding;
  if (free < least) {
    SayShortOfSpace("the pack needs " + std::to_string(least) + " bytes");
    RaiseDirectoryFailure(err::kWriteError, HERE, pack.run.settings.MsgPath);
  }
  // A chunk never reads more than one of the files holds: a larger redo
  // area would not make the chunks larger.
  const std::int64_t useful =
      std::max({plan.text_records * static_cast<std::int64_t>(kTxtSize),
                plan.header_records * static_cast<std::int64_t>(kHdrSize), users_and_lastread}) +
      kInPlaceBlockBytes;
  const std::int64_t spare = (free - InPlaceProgress::FileBytes(survivors, 0) - padding) / 2;
  const std::int64_t redo =
      std::clamp(std::min(spare, useful), InPlaceProgress::kMinRedoBytes, kMostRedoBytes) / 4096 * 4096;

  if (pack.run.settings.Log) {
    // The log lines still to come: those of the scan not yet written, the
    // header rebuild's for the headers the scan dropped, and the closing
    // lines; the text and user phases log nothing.
    const std::int64_t lines =
        pack.run.log.CollectedLines() + HeaderRebuildLogLines(pack.scan.dropped_per_board) + kClosingLogLines;
    if (platform::FreeSpace("") < lines * kLogLineBytes) {
      SayShortOfSpace("the log needs room for " + std::to_string(lines) + " lines");
      RaiseFailure(err::kWriteError, HERE, names::kLog);
    }
  }
  return std::max(redo, InPlaceProgress::kMinRedoBytes);
}

// The phases from the checkpoint in force on, then the record goes.
void RunPhases(PackRun& pack, InPlaceProgress& progress) {
  const auto phase = static_cast<InPlacePhase>(progress.Now().phase);
  // The log is written as each phase ends, as in the normal pack.
  if (phase == InPlacePhase::kText) Rebuild_msgtxt_writeinplace(pack, progress);
  pack.run.log.Flush(HERE);
  if (phase != InPlacePhase::kUsers) Rebuild_hdr_writeinplace(pack, progress);
  pack.run.log.Flush(HERE);
  progress.ReleaseSurvivors();
  Redo_LastRead1_writeinplace(pack, progress);
  progress.Finish(HERE);
  platform::ReleaseStopSignals();
}

// The tables of the scan as its plan keeps them: the renumbering table,
// and for the text phase the bit set of the kept text records.
void RestoreScanTables(PackRun& pack, const InPlaceProgress& progress) {
  const InPlacePlan& plan = progress.Plan();
  const auto survivors = static_cast<std::int32_t>(plan.survivors.size());
  if (!pack.renumber.entries.Init(survivors + 1, sizeof(StorNewNumType))) {
    OutLine("Unable to init main array");
    RaiseFailure(err::kOutOfMemory, HERE);
  }
  pack.renumber.survivors = survivors;
  ResetTranslation(pack.renumber);
  pack.scan.text_records = static_cast<std::int32_t>(plan.text_records);
  pack.scan.kept_text_records = 0;
  for (std::int32_t k = 1; k <= survivors; ++k) {
    const InPlaceSurvivor& s = plan.survivors[static_cast<std::size_t>(k - 1)];
    SetEntry(pack.renumber, k, {s.new_num.Get(), s.old_num.Get(), s.new_start.Get()});
    pack.scan.kept_text_records += static_cast<std::uint32_t>(s.count.Get());
  }
  if (static_cast<InPlacePhase>(progress.Now().phase) != InPlacePhase::kText) return;
  if (!pack.scan.kept_text.Init(plan.text_records)) RaiseFailure(err::kOutOfMemory, HERE);
  for (const InPlaceSurvivor& s : plan.survivors) pack.scan.kept_text.SetRange(s.old_start.Get(), s.count.Get());
}

}  // namespace

void Writeinplace_sequence(PackRun& pack) {
  InitNewArray(pack);
  const platform::DateTime today = platform::Now();
  Scan_hdr_writeinplace(pack);
  InPlacePlan plan = PlanOf(pack, today);
  const std::int64_t redo_bytes = CheckBeforeFirstWrite(pack, plan);
  // The log is written up to here: a log that cannot be written fails the
  // pack before it changes anything.
  pack.run.log.Flush(HERE);
  // From the first write on, a stop signal waits for the next safe point.
  platform::HoldStopSignals();
  InPlaceProgress progress;
  progress.Begin(pack.run.MsgFile(kInPlaceProgressName), pack.run.settings.MsgPath, std::move(plan), redo_bytes,
                 CheckpointAt(InPlacePhase::kText, 0, 0), HERE);
  RunPhases(pack, progress);
}

void FinishInterruptedInPlacePack(RunContext& run) {
  InPlaceProgress progress;
  if (!progress.Load(run.MsgFile(kInPlaceProgressName), run.settings.MsgPath, HERE)) return;
  // The interrupted pack's own switches decide the rest of it; the job's
  // come back when it is done.
  const RunSettings job_settings = run.settings;
  const InPlacePlan& plan = progress.Plan();
  run.settings.ReNumber = plan.Has(kInPlaceRenumber);
  run.settings.Clean = plan.Has(kInPlaceClean);
  run.settings.Purge = plan.Has(kInPlacePurge);
  run.settings.Writeinplacemode = true;
  {
    BaseHold hold(run);
    for (const char* name : {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo,
                             names::kLastRead, names::kUsers}) {
      hold.Take(name, HERE);
    }
    PackRun pack(run);
    if (run.settings.Purge) pack.sharing = platform::Sharing::kShared;
    RestoreScanTables(pack, progress);
    platform::HoldStopSignals();
    RunPhases(pack, progress);
  }
  run.settings = job_settings;
  Status("Finished an interrupted write-in-place pack");
  run.log.Write(std::string(kBullet) + "Finished an interrupted write-in-place pack");
}

}  // namespace drovane
