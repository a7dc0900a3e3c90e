#include "rebuild/replacement.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "driver/checked_file.h"
#include "driver/console.h"
#include "driver/failure.h"
#include "driver/run_log.h"
#include "driver/settings.h"
#include "platform/error_numbers.h"
#include "platform/record_file.h"
#include "rebuild/journal.h"
#include "rebuild/lastread_update.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = 0x0406;

// Every rename a replacement may do, in the order it does them.
const std::vector<RenamePair>& KnownRenames() {
  static const std::vector<RenamePair> known = {
      {names::kMsgInfoTmp, names::kMsgInfo},   {names::kMsgIdxTmp, names::kMsgIdx},
      {names::kMsgToIdxTmp, names::kMsgToIdx}, {names::kMsgTxtTmp, names::kMsgTxt},
      {names::kMsgHdrTmp, names::kMsgHdr},     {names::kLastReadTmp, names::kLastRead},
      {names::kUsersTmp, names::kUsers},
  };
  return known;
}

bool IsKnownRename(const RenamePair& pair) {
  for (const RenamePair& known : KnownRenames()) {
    if (known.from == pair.from && known.to == pair.to) return true;
  }
  return false;
}

std::vector<RenamePair> RenamesOfThisPack() {
  std::vector<RenamePair> renames(KnownRenames().begin(), KnownRenames().begin() + 5);
  if (LastReadTmpWritten) renames.push_back({names::kLastReadTmp, names::kLastRead});
  if (UsersTmpWritten) renames.push_back({names::kUsersTmp, names::kUsers});
  return renames;
}

// Makes the contents of a new file durable before any name points at it.
void SyncFile(const std::string& name) {
  CheckedFile file;
  file.OpenExisting(MsgFilePath(name.c_str()), 1, HERE);
  file.Sync(HERE);
  file.Close(HERE);
}

[[noreturn]] void LeaveJournal(const std::string& why, int code, Location where) {
  Status(why);
  Status("The journal " + MsgFilePath(names::kJournal) + " is left in place");
  Updatelog(std::string(kBullet) + why);
  RaiseFailure(code, where);
}

}  // namespace

void Rename_them() {
  const std::vector<RenamePair> renames = RenamesOfThisPack();
  for (const RenamePair& r : renames) SyncFile(r.from);
  // A file that another program holds locked (the board software) is not
  // replaced under it: each old file is opened, and so locked, as the run
  // opens files, before anything is committed.
  for (const RenamePair& r : renames) {
    const std::string old_file = MsgFilePath(r.to.c_str());
    if (!platform::FileExists(old_file)) continue;
    CheckedFile held;
    held.OpenExisting(old_file, 1, HERE);
    held.Close(HERE);
  }
  for (const RenamePair& r : renames) {
    const std::string old_file = MsgFilePath(r.to.c_str());
    if (platform::FileExists(old_file)) Check(platform::CopyPermissions(old_file, MsgFilePath(r.from.c_str())), HERE);
  }
  // From here on the new base is committed: an interrupted run is finished
  // by the next one.
  WriteJournal(renames);
  Out(std::string(kBullet) + "Erasing Original Files");
  OutLine();
  Status("Renaming New Files");
  for (const RenamePair& r : renames) RenameFileChecked(MsgFilePath(r.from.c_str()), MsgFilePath(r.to.c_str()), HERE);
  Check(platform::SyncDirectory(Settings.MsgPath), HERE);
  DeleteJournal();
}

void FinishInterruptedReplacement() {
  const Journal journal = ReadJournal();
  switch (journal.state) {
    case Journal::State::kNone:
      return;
    case Journal::State::kUnfinished:
      // The run that wrote it stopped before its first rename: the base is
      // the old one, whole.
      DeleteJournal();
      Status("Discarded an unfinished replacement journal");
      Updatelog(std::string(kBullet) + "Discarded an unfinished replacement journal");
      return;
    case Journal::State::kDamaged:
      LeaveJournal("Cannot read the replacement journal", err::kReadError, HERE);
    case Journal::State::kComplete:
      break;
  }
  // Everything is checked before the first rename, so a journal that cannot
  // be completed leaves every file as it is.
  for (const RenamePair& r : journal.renames) {
    if (!IsKnownRename(r)) LeaveJournal("Cannot read the replacement journal", err::kReadError, HERE);
    if (!platform::FileExists(MsgFilePath(r.from.c_str())) && !platform::FileExists(MsgFilePath(r.to.c_str()))) {
      LeaveJournal("Cannot finish an interrupted replacement: " + r.from + " and " + r.to + " are both missing",
                   err::kFileNotFound, HERE);
    }
  }
  for (const RenamePair& r : journal.renames) {
    const std::string from = MsgFilePath(r.from.c_str());
    if (platform::FileExists(from)) RenameFileChecked(from, MsgFilePath(r.to.c_str()), HERE);
  }
  Check(platform::SyncDirectory(Settings.MsgPath), HERE);
  DeleteJournal();
  Status("Finished an interrupted replacement");
  Updatelog(std::string(kBullet) + "Finished an interrupted replacement");
}

}  // namespace drovane
