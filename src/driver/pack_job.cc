#include <string>

#include "base/records.h"
#include "driver/jobs.h"
#include "driver/run_document.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "rebuild/backup.h"
#include "rebuild/header_rebuild.h"
#include "rebuild/in_place_pack.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/in_place_resume.h"
#include "rebuild/lastread_update.h"
#include "rebuild/rebuild_counts.h"
#include "rebuild/replacement.h"
#include "rebuild/restore_record.h"
#include "rebuild/space_estimate.h"
#include "rebuild/text_rebuild.h"
#include "scan/survivor_table.h"
#include "run/base_hold.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/pack_run.h"
#include "run/run_log.h"
#include "run/stop_request.h"
#include "scan/header_scan.h"
#include "scan/scan_result.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kPackJob;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

void ShowDirectories(const RunSettings& settings) {
  Status("Messagbase Path :  " + Quoted(settings.msg_path));
  Status("SysPath:        :  " + Quoted(settings.sys_path));
  Status("CfgPath:        :  " + Quoted(settings.cfg_path));
  OutLine();
  Status("Checking Disk Space");
}

// Locks every base file the pack will read or write, until the job ends:
// the five of the base, and the user files when it will renumber.
void HoldBase(const PackRun& pack, BaseHold& hold) {
  for (const char* name : {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo}) {
    hold.Take(name, HERE);
  }
  // Decided from the held header file, so that it cannot change after.
  if (PackWillRenumber(pack)) {
    hold.Take(names::kLastRead, HERE);
    hold.Take(names::kUsers, HERE);
  }
}

// Bytes of a held file, 0 when it is missing.
std::int64_t HeldBytes(const BaseHold& hold, const char* name) {
  const platform::FileIdentity& seen = hold.Seen(name);
  return seen.exists ? seen.size : 0;
}

// Bytes a -BAK pack copies to keep the base it replaces: the user files
// when it leaves them in place, every file where links cannot be made.
std::int64_t KeptCopyBytes(const PackRun& pack, const BaseHold& hold) {
  const RunContext& run = pack.run;
  if (!pack.decisions.keep_backup || pack.decisions.write_in_place || pack.decisions.dry_run) return 0;
  const bool links = BaseFilesLink(run);
  const bool user_files_replaced = PackWillRenumber(pack);
  std::int64_t bytes = 0;
  for (const char* name : {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo}) {
    if (!links) bytes += HeldBytes(hold, name);
  }
  for (const char* name : {names::kLastRead, names::kUsers}) {
    if (links && user_files_replaced) continue;
    platform::FileIdentity identity;
    Check(run.Os().IdentifyFile(run.MsgFile(name), &identity), HERE, run.MsgFile(name));
    if (identity.is_regular) bytes += identity.size;
  }
  return bytes;
}

// Switches to the write-in-place mode when the drive cannot hold a second
// copy of the base (space_estimate.h): the four big files, the user files
// when they are copied, and what -BAK copies.
void ChooseMode(PackRun& pack, const BaseHold& hold) {
  const RunContext& run = pack.run;
  CheckedFile txt_file;
  CheckedFile hdr_file;
  CheckedFile idx_file;
  CheckedFile toidx_file;
  txt_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  hdr_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  idx_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgIdx), kIdxSize, HERE, pack.decisions.sharing);
  toidx_file.OpenExisting(run.Os(), run.MsgFile(names::kMsgToIdx), kToIdxSize, HERE, pack.decisions.sharing);
  PackFootprint base;
  base.text_records = txt_file.Length(HERE);
  base.header_records = hdr_file.Length(HERE);
  base.index_records = idx_file.Length(HERE);
  base.to_index_records = toidx_file.Length(HERE);
  base.users_bytes = HeldBytes(hold, names::kUsers);
  base.lastread_exists = hold.Seen(names::kLastRead).exists;
  base.lastread_bytes = HeldBytes(hold, names::kLastRead);
  base.kept_copy_bytes = KeptCopyBytes(pack, hold);
  const std::int64_t disk_left = run.Os().FreeSpace(run.settings.msg_path);
  if (NeedsWriteInPlace(base, disk_left)) {
    pack.decisions.write_in_place = true;
    Status("Write In Place Needed");
  }
  txt_file.Close(HERE);
  hdr_file.Close(HERE);
  toidx_file.Close(HERE);
  idx_file.Close(HERE);
}

// False when the scan found nothing to pack.
bool NormalSequence(PackRun& pack, BaseHold& hold) {
  // A stop signal waits for the next point where the pack can end with
  // nothing replaced: between the phases, every block of their copy loops
  // and before the flushes of the copies. Up to the journal the run then stops
  // with its copies removed; from the journal on it completes the
  // replacement, which is quicker than undoing it would be.
  pack.run.Os().HoldStopSignals();
  UncommittedCopies copies(pack.run);
  const RunContext& run = pack.run;
  // The log is written as each phase ends: a killed run's log still ends
  // with the last phase it finished.
  ScanResult scan = ScanHeaders(pack, pack.decisions.keep_backup);
  if (!SurvivorsToPack(scan)) return false;
  pack.decisions.renumber = scan.renumber;
  run.log.Flush(HERE);
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  CopyDigests digests;
  RebuildText(pack, scan, &digests.text);
  run.log.Flush(HERE);
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  const RebuildCounts counts = RebuildHeaders(pack, scan.survivors);
  digests.headers = counts.headers;
  digests.index = counts.index;
  digests.to_index = counts.to_index;
  digests.info = counts.info_file;
  run.log.Flush(HERE);
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  const UserFileCopies user_copies = UpdateLastRead(pack, scan.survivors);
  // The replacement needs no more of the scan than what it dropped: the
  // survivor table is freed before the flushes and the journal take their
  // own memory.
  scan.survivors = SurvivorTable();
  StopIfAsked(run.Os(), kStoppedNothingReplaced);
  ReplaceBaseFiles(pack, digests, user_copies, hold, copies, pack.decisions.keep_backup ? &scan : nullptr);
  return true;
}

// A dry run: the scan the pack would make, under the same locks, and the
// report the pack would log; nothing in the base directory is created,
// written or renamed.
JobEnd DrySequence(PackRun& pack) {
  const ScanResult scan = pack.decisions.write_in_place ? ScanHeadersInPlace(pack) : ScanHeaders(pack);
  if (!SurvivorsToPack(scan)) return {0, {kNothingToPackLine, kDryRunDone}, false, kResultDryRun};
  if (scan.shares_files) pack.decisions.sharing = platform::Sharing::kShared;
  // The figures of the board report, as the header rebuild would count
  // them.
  RebuildCounts counts;
  counts.dropped_per_board = scan.dropped_per_board;
  for (int b = 0; b < kBoardCount; ++b) {
    counts.info.ActiveMsgs[b] = static_cast<std::int16_t>(scan.kept_per_board[static_cast<std::size_t>(b)]);
  }
  BoardReport(pack, counts, [&pack](const std::string& line) {
    OutLine(line);
    pack.run.log.Write(line);
  });
  if (pack.decisions.keep_backup && !pack.decisions.write_in_place) {
    const std::string line = WouldKeepLine(pack.run, scan.headers_dropped);
    Status(line);
    pack.run.log.Write(std::string(kBullet) + line);
  }
  return {0, {kDryRunDone}, false, kResultDryRun};
}

// An interrupted pack that a dry run leaves alone: the next pack finishes
// it before it packs, so the figures may differ.
// A progress record whose plan never came into force is no pack to finish:
// the next pack starts over; one that is damaged stops the next pack.
void WarnOfInterruptedPack(const RunContext& run) {
  const bool journal = run.Os().FileExists(run.MsgFile(names::kJournal));
  InPlaceRecordState progress = InPlaceRecordState::kNone;
  Check(InspectInPlaceRecord(run.Os(), run.MsgFile(kInPlaceProgressName), &progress), HERE,
        run.MsgFile(kInPlaceProgressName));
  if (journal || progress == InPlaceRecordState::kInterrupted) {
    Status("An interrupted pack is still to be finished: the next pack finishes it first");
  }
  if (progress == InPlaceRecordState::kNotBegun) Status(kInPlaceNotBegunText);
  if (progress == InPlaceRecordState::kDamaged) Status(kInPlaceDamagedText);
  RestoreRecordState restore = RestoreRecordState::kNone;
  Check(InspectRestoreRecord(run.Os(), run.MsgFile(names::kRestoreRecord), &restore), HERE,
        run.MsgFile(names::kRestoreRecord));
  if (restore == RestoreRecordState::kInterrupted) {
    Status("An interrupted restore is still to be rolled back: the next pack rolls it back first");
  }
}

}  // namespace

JobEnd PackJob(const RunContext& run) {
  ShowDirectories(run.settings);
  // One drovane at a time per base: a second run fails here with "File
  // access denied" and changes nothing.
  CheckDirectory(run.Os().LockDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
  if (run.settings.json) run.report.base_bytes_before = BaseBytes(run);
  // A replacement that an earlier run left half done is finished before
  // the base is read; copies that a failed or killed pack left are of no
  // use and only take the space this one needs.
  // The pack's decisions start from the switches.
  const PackDecisions switched = SwitchedDecisions(run.settings);
  if (switched.dry_run) {
    WarnOfInterruptedPack(run);
  } else {
    // A restore appends only, and is undone before anything else reads the
    // base.
    RollBackInterruptedRestore(run);
    FinishInterruptedReplacement(run);
    FinishInterruptedInPlacePack(run);
    UncommittedCopies::RemoveAll(run);
  }
  PackRun pack(run, switched);
  BaseHold hold(run);
  HoldBase(pack, hold);
  ChooseMode(pack, hold);
  run.report.in_place = pack.decisions.write_in_place;
  if (pack.decisions.keep_backup && pack.decisions.write_in_place) {
    Status(kInPlaceKeepsNoBase);
    run.log.Write(std::string(kBullet) + kInPlaceKeepsNoBase);
  }
  if (pack.decisions.dry_run) return DrySequence(pack);
  const bool packed = pack.decisions.write_in_place ? PackInPlace(pack) : NormalSequence(pack, hold);
  if (!packed) return {0, {kNothingToPackLine}, true, kResultNothingToPack};
  // A stop that came after the journal is spent: the pack is complete and
  // says so.
  return {0, {"Packing Complete"}, true, kResultPacked};
}

}  // namespace drovane
