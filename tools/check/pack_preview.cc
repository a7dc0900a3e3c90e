#include "check/pack_preview.h"

#include <numeric>
#include <string>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/file_lock.h"
#include "platform/record_file.h"
#include "platform/system.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/lastread_update.h"
#include "rebuild/space_estimate.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "scan/header_scan.h"
#include "scan/survivor_table.h"

namespace drovane::check {

namespace {

// Whole records of a file that must exist, as the pack measures it.
std::int64_t RecordsOf(platform::OperatingSystem& system, const std::string& path, std::size_t record_size) {
  platform::RecordFile file;
  if (const int e = file.OpenForReading(system, path, record_size)) throw ReadFailure{e, path};
  std::int64_t records = 0;
  if (const int e = file.Length(&records)) throw ReadFailure{e, path};
  file.Close();
  return records;
}

// That a file the scan opens can be read, so that a failure names it.
void CheckReadable(platform::OperatingSystem& system, const std::string& path, std::size_t record_size) {
  RecordsOf(system, path, record_size);
}

// A user file as the pack's hold sees it: missing is no failure, a
// symbolic link is refused as the pack refuses it.
platform::FileIdentity UserFile(platform::OperatingSystem& system, const std::string& path) {
  platform::FileIdentity seen;
  if (const int e = system.IdentifyFile(path, &seen)) throw ReadFailure{e, path};
  if (seen.is_link) throw ReadFailure{err::kSymbolicLink, path};
  return seen;
}

// The pack's space test, over the files as they lie: the user files count
// only when the pack would copy them (it renumbers).
bool PackWouldWorkInPlace(const PackRun& pack) {
  const RunContext& run = pack.run;
  PackFootprint base;
  base.text_records = RecordsOf(run.Os(), run.MsgFile(names::kMsgTxt), kTxtSize);
  base.header_records = RecordsOf(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize);
  base.index_records = RecordsOf(run.Os(), run.MsgFile(names::kMsgIdx), kIdxSize);
  base.to_index_records = RecordsOf(run.Os(), run.MsgFile(names::kMsgToIdx), kToIdxSize);
  if (PackWillRenumber(pack)) {
    const platform::FileIdentity users = UserFile(run.Os(), run.MsgFile(names::kUsers));
    const platform::FileIdentity lastread = UserFile(run.Os(), run.MsgFile(names::kLastRead));
    base.users_bytes = users.exists ? users.size : 0;
    base.lastread_exists = lastread.exists;
    base.lastread_bytes = lastread.exists ? lastread.size : 0;
  }
  const bool in_place = NeedsWriteInPlace(base, run.Os().FreeSpace(run.settings.msg_path));
  return in_place;
}

// The scan's own lines are the pack's; the preview prints its own.
class SwallowedOutput {
 public:
  SwallowedOutput() { CaptureOutput(true); }
  ~SwallowedOutput() { CaptureOutput(false); }
  SwallowedOutput(const SwallowedOutput&) = delete;
  SwallowedOutput& operator=(const SwallowedOutput&) = delete;
};

// A failure of the pack's own phases, which name no file: the base
// directory stands for it.
ReadFailure InBase(const BaseLocation& where, int code) {
  return ReadFailure{code, where.msg_path.empty() ? "." : where.msg_path};
}

}  // namespace

PackPreview PreviewPack(const BaseLocation& where, const PreviewSwitches& switches) {
  RunContext run;
  run.system = where.system;
  RunSettings& settings = run.settings;
  settings.pack = true;
  settings.msg_path = where.msg_path;
  settings.sys_path = where.sys_path;
  settings.renumber = switches.renumber;
  settings.purge = switches.purge;
  settings.clean = switches.clean;
  settings.write_in_place = switches.write_in_place;

  // A dry run that opens nothing for writing.
  PackDecisions decisions = SwitchedDecisions(settings);
  decisions.sharing = platform::Sharing::kReadOnly;
  decisions.dry_run = true;
  PackRun pack(run, decisions);

  PackPreview preview;
  const int inspected = InspectInPlaceRecord(run.Os(), run.MsgFile(kInPlaceProgressName), &preview.in_place_record);
  if (inspected != 0) throw InBase(where, inspected);
  preview.interrupted_pack =
      run.Os().FileExists(run.MsgFile(names::kJournal)) || preview.in_place_record == InPlaceRecordState::kInterrupted;
  // The pack measures the four big files whatever the mode.
  try {
    if (PackWouldWorkInPlace(pack)) pack.decisions.write_in_place = true;
  } catch (const RunFailure& failure) {
    throw InBase(where, failure.Code());
  }
  preview.in_place = pack.decisions.write_in_place;
  if (pack.decisions.purge) {
    CheckReadable(run.Os(), run.SysFile(preview.in_place ? names::kMsgCfgInPlace : names::kMsgCfg), kBoardSize);
    CheckReadable(run.Os(), run.MsgFile(names::kMsgInfo), kInfoSize);
  }

  ScanResult scan;
  try {
    const SwallowedOutput swallowed;
    constexpr bool kListDropped = true;
    scan = preview.in_place ? ScanHeadersInPlace(pack, kListDropped) : ScanHeaders(pack, kListDropped);
  } catch (const RunFailure& failure) {
    throw InBase(where, failure.Code());
  }
  // With nothing to drop the pack would say "No Messages to Pack"; with too
  // many survivors it would fail.
  preview.too_many_survivors = scan.outcome == ScanOutcome::kTooManySurvivors;
  preview.kept = std::accumulate(scan.kept_per_board.begin(), scan.kept_per_board.end(), std::int64_t{0});
  preview.dropped = std::move(scan.dropped);
  preview.messages = preview.kept + static_cast<std::int64_t>(preview.dropped.size());
  return preview;
}

}  // namespace drovane::check
