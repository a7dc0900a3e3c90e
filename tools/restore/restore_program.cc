// drovane-restore: the chosen messages of a kept base appended to the live
// base under the locks of a pack, with DROVANE.RST making the appends all
// or nothing (rebuild/restore_record.h).
#include "restore/restore_program.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/backup_records.h"
#include "base/records.h"
#include "check/base_location.h"
#include "check/kept_manifest.h"
#include "platform/error_numbers.h"
#include "platform/names.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/in_place_resume.h"
#include "rebuild/replacement.h"
#include "rebuild/restore_record.h"
#include "restore/command_line.h"
#include "restore/restore_plan.h"
#include "run/base_hold.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/error_texts.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_context.h"
#include "run/run_log.h"
#include "run/version.h"

namespace drovane::restore {

namespace {

constexpr std::uint16_t kModule = module::kRestoreProgram;
constexpr char kProgram[] = "drovane-restore";
constexpr int kBaseNotInOrder = 1;

void Say(std::string_view text) { DiagnosticOf(kProgram, text); }

// A refusal before anything changed.
struct Refusal {
  int code = 0;
  std::string text;
};

constexpr const char* kLiveFiles[] = {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx,
                                      names::kMsgInfo};

// The live base as held: every file in whole records, the two index files
// as long as the header file (what the board would append to in step).
LiveBase MeasureLive(const RunContext& run, const BaseHold& hold, std::vector<HdrRecord>* headers) {
  const auto bytes = [&hold](const char* name) { return hold.Seen(name).exists ? hold.Seen(name).size : -1; };
  for (const char* name : kLiveFiles) {
    if (bytes(name) < 0) throw Refusal{err::kFileNotFound, std::string(name) + " is missing: nothing restored"};
  }
  const std::int64_t hdr = bytes(names::kMsgHdr);
  const struct {
    const char* name;
    std::int64_t size;
  } shapes[] = {{names::kMsgHdr, static_cast<std::int64_t>(kHdrSize)},
                {names::kMsgTxt, static_cast<std::int64_t>(kTxtSize)},
                {names::kMsgIdx, static_cast<std::int64_t>(kIdxSize)},
                {names::kMsgToIdx, static_cast<std::int64_t>(kToIdxSize)}};
  for (const auto& [name, size] : shapes) {
    const bool whole = bytes(name) % size == 0;
    const bool in_step =
        size == static_cast<std::int64_t>(kTxtSize) || bytes(name) / size == hdr / static_cast<std::int64_t>(kHdrSize);
    if (!whole || !in_step) {
      throw Refusal{kBaseNotInOrder, std::string(name) +
                                         " does not match MSGHDR.BBS: run drovane -I or "
                                         "drovane-check first; nothing restored"};
    }
  }
  LiveBase live;
  live.headers = hdr / static_cast<std::int64_t>(kHdrSize);
  live.text_records = bytes(names::kMsgTxt) / static_cast<std::int64_t>(kTxtSize);
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, HERE);
  headers->resize(static_cast<std::size_t>(live.headers));
  if (file.ReadRecords(headers->data(), live.headers, HERE) != live.headers)
    RaiseFailure(err::kReadError, HERE, file.Path());
  file.Close(HERE);
  CheckedFile info;
  info.OpenExisting(run.Os(), run.MsgFile(names::kMsgInfo), 1, HERE);
  info.Read(&live.info, kInfoSize, HERE);
  info.Close(HERE);
  live.highest = HighestNumber(*headers, live.info);
  return live;
}

struct Source {
  std::vector<HdrRecord> headers;
  std::int64_t text_records = 0;
};

Source ReadSource(const RunContext& run, const std::string& dir) {
  Source source;
  CheckedFile hdr;
  hdr.OpenExisting(run.Os(), dir + names::kMsgHdr, kHdrSize, HERE, platform::Sharing::kReadOnly);
  const std::int64_t count = hdr.Length(HERE);
  source.headers.resize(static_cast<std::size_t>(count));
  source.headers.resize(static_cast<std::size_t>(hdr.ReadRecords(source.headers.data(), count, HERE)));
  hdr.Close(HERE);
  CheckedFile txt;
  txt.OpenExisting(run.Os(), dir + names::kMsgTxt, kTxtSize, HERE, platform::Sharing::kReadOnly);
  source.text_records = txt.Length(HERE);
  txt.Close(HERE);
  return source;
}

// The text records of every message of the plan, in its order.
std::vector<MsgTxtRecord> ReadTexts(const RunContext& run, const std::string& dir, const Source& source,
                                    const Plan& plan) {
  std::vector<MsgTxtRecord> texts;
  CheckedFile txt;
  txt.OpenExisting(run.Os(), dir + names::kMsgTxt, kTxtSize, HERE, platform::Sharing::kReadOnly);
  for (const Restored& m : plan.messages) {
    const HdrRecord& old = source.headers[static_cast<std::size_t>(m.source_record)];
    const std::size_t at = texts.size();
    texts.resize(at + static_cast<std::size_t>(old.NumRecs.Get()));
    txt.Seek(old.StartRec.Get(), HERE);
    if (txt.ReadRecords(texts.data() + at, old.NumRecs.Get(), HERE) != old.NumRecs.Get()) {
      RaiseFailure(err::kReadError, HERE, txt.Path());
    }
  }
  txt.Close(HERE);
  return texts;
}

// Appends `records` records at the end `at` of the file `name` and flushes it.
template <typename T>
void Append(const RunContext& run, const char* name, std::int64_t at, const std::vector<T>& records) {
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(name), sizeof(T), HERE);
  file.Seek(at, HERE);
  file.WriteRecords(records.data(), static_cast<std::int64_t>(records.size()), HERE);
  file.Sync(HERE);
  file.Close(HERE);
}

// Writes MSGINFO.BBS's record as the restore leaves it, and flushes it.
void WriteInfo(const RunContext& run, const InfoRecord& info) {
  CheckedFile file;
  file.OpenExisting(run.Os(), run.MsgFile(names::kMsgInfo), 1, HERE);
  file.Seek(0, HERE);
  file.Write(&info, kInfoSize, HERE);
  file.Sync(HERE);
  file.Close(HERE);
}

// The appends and MSGINFO.BBS, between the record and its deletion, in
// the order the roll-back relies on (rebuild/restore_record.h).
void CarryOut(const RunContext& run, const LiveBase& live, const BaseHold& hold, const Plan& plan,
              const std::vector<MsgTxtRecord>& texts) {
  std::vector<HdrRecord> headers;
  std::vector<IdxRecord> index;
  std::vector<MsgToIdxRecord> addressees;
  for (const Restored& m : plan.messages) {
    const HdrRecord& h = m.header;
    headers.push_back(h);
    index.push_back(IdxRecord{h.MsgNum, h.Board});
    MsgToIdxRecord to{};
    to.Assign(h.IndexedName());
    addressees.push_back(to);
  }
  RestoreStart start;
  const char* const files[kRestoreFiles] = {names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx};
  const std::int64_t added[kRestoreFiles] = {
      static_cast<std::int64_t>(headers.size() * kHdrSize), static_cast<std::int64_t>(texts.size() * kTxtSize),
      static_cast<std::int64_t>(index.size() * kIdxSize), static_cast<std::int64_t>(addressees.size() * kToIdxSize)};
  for (int f = 0; f < kRestoreFiles; ++f) {
    start.sizes[f] = hold.Seen(files[f]).size;
    start.after[f] = start.sizes[f] + added[f];
  }
  start.info_bytes = hold.Seen(names::kMsgInfo).size;
  start.info = live.info;
  start.info_bytes_after = std::max<std::int64_t>(start.info_bytes, kInfoSize);
  start.info_after = plan.info;
  start.headers = headers;
  // A stop signal waits for the commit: the appends are quick, and a
  // half-done restore would only be rolled back by the next run.
  run.Os().HoldStopSignals();
  try {
    WriteRestoreRecord(run, start);
    // MSGINFO.BBS first, so that the board numbers a post above what is
    // restored; the text before the headers that point into it.
    WriteInfo(run, plan.info);
    Append(run, names::kMsgTxt, live.text_records, texts);
    Append(run, names::kMsgHdr, live.headers, headers);
    Append(run, names::kMsgIdx, live.headers, index);
    Append(run, names::kMsgToIdx, live.headers, addressees);
    DeleteRestoreRecord(run);
  } catch (const RunFailure&) {
    // A failed restore leaves the base as it found it where it can; what
    // it cannot undo now the next run does, from the record.
    try {
      RollBackInterruptedRestore(run, RestoreFiles::kHeldByCaller);
    } catch (const RunFailure&) {
    }
    throw;
  }
  run.Os().ReleaseStopSignals();
}

std::string Column(long value, std::size_t width) {
  std::string text = std::to_string(value);
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::vector<std::string> TableLines(const Plan& plan) {
  std::vector<std::string> lines = {"  Old  Board    New  Subject"};
  for (const Restored& m : plan.messages) {
    lines.push_back(Column(m.old_number, 5) + "  " + Column(m.header.Board, 5) + "  " +
                    Column(m.header.MsgNum.Get(), 5) + "  " + std::string(m.header.Subj.View()));
  }
  return lines;
}

// drovane.log where drovane keeps it: the file MORVA_LOG names, else the
// current directory's.
std::string LogFile(platform::OperatingSystem& system) {
  const std::string chosen = LogFileFromEnvironment(system);
  return chosen.empty() ? std::string(names::kLog) : chosen;
}

std::string Counted(std::size_t n) { return std::to_string(n) + (n == 1 ? " message" : " messages"); }

int Restore(platform::OperatingSystem& system, const Options& options) {
  const check::BaseLocation where = check::LocateBase(system, std::nullopt);
  RunContext run;
  run.system = &system;
  run.settings.msg_path = where.msg_path;
  run.settings.sys_path = where.sys_path;
  run.settings.dry_run = options.dry_run;
  const std::string source_dir = options.source
                                     ? check::AsDirectory(*options.source)
                                     : where.msg_path + names::kBackupDir + platform::SeparatorFor(where.msg_path);

  // The locks of a pack: one program at a time on the base, and every file
  // held so that the board cannot post while the restore appends.
  CheckDirectory(system.LockDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
  if (options.dry_run) {
    RestoreRecordState state = RestoreRecordState::kNone;
    Check(InspectRestoreRecord(system, run.MsgFile(names::kRestoreRecord), &state), HERE,
          run.MsgFile(names::kRestoreRecord));
    if (state == RestoreRecordState::kInterrupted) Status("An interrupted restore is still to be rolled back");
    if (system.FileExists(run.MsgFile(names::kJournal))) Status("An interrupted pack is still to be finished");
  } else {
    // A roll-back is logged, so the log opens before it.
    if (system.FileExists(run.MsgFile(names::kRestoreRecord))) run.log.Open(system, LogFile(system));
    RollBackInterruptedRestore(run);
    if (run.log.IsOpen()) run.log.Flush(HERE);
    FinishInterruptedReplacement(run);
    FinishInterruptedInPlacePack(run);
  }
  BaseHold hold(run);
  for (const char* name : kLiveFiles) hold.Take(name, HERE);

  std::vector<HdrRecord> live_headers;
  const LiveBase live = MeasureLive(run, hold, &live_headers);
  const Source source = ReadSource(run, source_dir);
  Selection selection;
  selection.board = options.board;
  selection.first = options.first;
  selection.last = options.last;
  if (options.dropped) {
    check::BaseLocation kept = where;
    kept.msg_path = source_dir;
    std::vector<std::int64_t> records;
    for (const check::KeptDropped& d : check::ReadKeptManifest(kept).dropped) records.push_back(d.record);
    selection.records = std::move(records);
  }
  const Plan plan = PlanRestore(source.headers, source.text_records, selection, live);
  for (const Skipped& s : plan.skipped) {
    Say("message " + std::to_string(s.number) + " (header record " + std::to_string(s.source_record) +
        ") is not restored: " + s.why);
  }
  if (!plan.refusal.empty()) throw Refusal{err::kRangeCheck, plan.refusal + ": nothing restored"};
  if (plan.messages.empty()) {
    Status("No messages to restore");
    return 0;
  }
  if (options.dry_run) {
    for (const std::string& line : TableLines(plan)) OutLine(line);
    Status("Dry run: " + Counted(plan.messages.size()) + " would be restored, nothing changed");
    return 0;
  }
  const std::vector<MsgTxtRecord> texts = ReadTexts(run, source_dir, source, plan);
  // Opened before the first write, so that a log that cannot be written
  // stops the restore while nothing has changed.
  if (!run.log.IsOpen()) run.log.Open(system, LogFile(system));
  CarryOut(run, live, hold, plan, texts);
  hold.Release();
  for (const std::string& line : TableLines(plan)) OutLine(line);
  const std::string done = Counted(plan.messages.size()) + " restored from " + source_dir;
  Status(done);
  run.log.Write(std::string(kBullet) + "drovane-restore " + kVersion + ": " + done);
  for (const Restored& m : plan.messages) {
    run.log.Write("Restored message " + std::to_string(m.old_number) + " on board " + std::to_string(m.header.Board) +
                  " as " + std::to_string(m.header.MsgNum.Get()));
  }
  run.log.Close();
  return 0;
}

}  // namespace

int RunRestoreProgram(platform::OperatingSystem& system, int argc, char* const* argv) {
  std::string error;
  const auto options = ParseCommandLine(argc, argv, &error);
  if (!options) {
    // On standard error, so that a script reading the table never takes
    // the usage for it.
    Say(error);
    const std::string synopsis = SynopsisText();
    DiagnosticOf({}, std::string_view(synopsis).substr(0, synopsis.size() - 1));
    DiagnosticOf({}, "Try 'drovane-restore --help' for more information.");
    return kUsageExit;
  }
  if (options->command == Options::Command::kHelp) {
    const std::string text = UsageText();
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      OutLine(std::string_view(text).substr(at, end - at));
      at = end + 1;
    }
    return 0;
  }
  if (options->command == Options::Command::kVersion) {
    OutLine(std::string(kProgram) + " " + kVersion);
    return 0;
  }
  try {
    return Restore(system, *options);
  } catch (const Refusal& refusal) {
    Say(refusal.text);
    return refusal.code;
  } catch (const RunFailure& failure) {
    Say(FailureDiagnostic(failure.CodeWithCause(), failure.File()));
    if (err::CauseOf(failure.CodeWithCause()) == err::AccessCause::kHeld) Say("the base is in use: nothing restored");
    return failure.Code();
  } catch (const check::ReadFailure& failure) {
    Say(FailureDiagnostic(failure.code, FileNameOf(failure.file)));
    return err::NumberOf(failure.code);
  } catch (const std::bad_alloc&) {
    Say(FailureDiagnostic(err::kOutOfMemory, {}));
    return err::kOutOfMemory;
  }
}

}  // namespace drovane::restore
