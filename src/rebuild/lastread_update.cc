#include "rebuild/lastread_update.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/settings.h"
#include "scan/header_scan.h"
#include "scan/renumber_table.h"

namespace drovane {

bool LastReadTmpWritten = false;
bool UsersTmpWritten = false;

namespace {

constexpr std::uint16_t kModule = module::kLastReadUpdate;

// Opens a user file of MsgPath. A missing file gives false; one that exists
// but cannot be opened (held by another program, denied) fails the run.
bool OpenIfPresent(CheckedFile& file, const char* name, std::size_t record_size, Location where) {
  const int code = file.TryOpenExisting(MsgFilePath(name), record_size);
  if (code == 0) return true;
  if (code == err::kFileNotFound) return false;
  RaiseFailure(code, where);
}

}  // namespace

bool PackWillRenumber() {
  if (Settings.ReNumber) return true;
  CheckedFile Hdr;
  Hdr.OpenExisting(MsgFilePath(names::kMsgHdr), kHdrSize, HERE);
  const std::int16_t last = LastHeaderNumber(Hdr, Hdr.Length(HERE), HERE);
  Hdr.Close(HERE);
  return CallsForRenumbering(last);
}

namespace {

void Translate(LeWord16& number) {
  if (number == 0) return;
  number = static_cast<std::uint16_t>(TranslateMsgNum(static_cast<std::int32_t>(number.Get()), false));
}

std::string ProgressText(std::int64_t Usernumber) {
  return std::string(kBullet) + "Updating Lastread Pointers [" + std::to_string(Usernumber - 1) + "]";
}

}  // namespace

void Redo_LastRead1() {
  LastReadTmpWritten = false;
  UsersTmpWritten = false;
  if (!Settings.ReNumber) return;
  const bool in_place = Settings.Writeinplacemode;

  CheckedFile Users;
  CheckedFile LastRead;
  const bool have_users = OpenIfPresent(Users, names::kUsers, kUserSize, HERE);
  const bool have_lastread = OpenIfPresent(LastRead, names::kLastRead, kLastReadSize, HERE);
  if (!have_users && !have_lastread) return;
  const std::int64_t user_records = have_users ? Users.Length(HERE) : 0;
  const std::int64_t lastread_records = have_lastread ? LastRead.Length(HERE) : 0;
  const std::int64_t total = std::max(user_records, lastread_records);

  // Normal mode writes copies; the live files change only when the
  // replacement renames the copies over them.
  CheckedFile UsersCopy;
  CheckedFile LastReadCopy;
  if (!in_place) {
    if (have_users) UsersCopy.Create(MsgFilePath(names::kUsersTmp), kUserSize, HERE, MsgFilePath(names::kUsers));
    if (have_lastread) {
      LastReadCopy.Create(MsgFilePath(names::kLastReadTmp), kLastReadSize, HERE, MsgFilePath(names::kLastRead));
    }
    UsersCopy.BufferWrites();
    LastReadCopy.BufferWrites();
  }
  CheckedFile& UsersOut = in_place ? Users : UsersCopy;
  CheckedFile& LastReadOut = in_place ? LastRead : LastReadCopy;

  std::vector<UserRecord> User1(Maxuser);
  std::vector<LastReadType> Last1(Maxuser);
  const bool redraw = platform::StdoutIsTerminal();
  std::int64_t Usernumber = 0;
  for (std::int64_t Whereat = 0; Whereat < total;) {
    const std::int64_t step = std::min<std::int64_t>(Maxuser, total - Whereat);
    std::fill(User1.begin(), User1.end(), UserRecord{});
    std::fill(Last1.begin(), Last1.end(), LastReadType{});
    if (have_lastread) {
      LastRead.Seek(Whereat, HERE);
      LastRead.ReadRecords(Last1.data(), step, HERE);
    }
    std::int64_t RecordsRead = 0;
    if (have_users) {
      Users.Seek(Whereat, HERE);
      RecordsRead = Users.ReadRecords(User1.data(), step, HERE);
    }
    for (std::int64_t j = 0; j < step; ++j) {
      const auto at = static_cast<std::size_t>(j);
      if (have_lastread) {
        for (LeWord16& number : Last1[at].LastRead) Translate(number);
      }
      ++Usernumber;
      if (j < RecordsRead) Translate(User1[at].HighMsgRead);
      if (redraw) Out("\r" + ProgressText(Usernumber));
    }
    // A LASTREAD record missing for a user is written as the zero record
    // it was read as; USERS keeps the records it has.
    if (have_lastread) {
      LastReadOut.Seek(Whereat, HERE);
      LastReadOut.WriteRecords(Last1.data(), step, HERE);
    }
    if (RecordsRead > 0) {
      UsersOut.Seek(Whereat, HERE);
      UsersOut.WriteRecords(User1.data(), RecordsRead, HERE);
    }
    Whereat += step;
  }

  // In place these are the last writes of the pack: on disk before it
  // reports that it is complete.
  if (in_place && have_lastread) LastRead.Sync(HERE);
  if (in_place && have_users) Users.Sync(HERE);
  if (have_lastread) LastRead.Close(HERE);
  if (have_users) Users.Close(HERE);
  if (LastReadCopy.IsOpen()) LastReadCopy.Close(HERE);
  if (UsersCopy.IsOpen()) UsersCopy.Close(HERE);
  LastReadTmpWritten = !in_place && have_lastread;
  UsersTmpWritten = !in_place && have_users;
  // Without a terminal the line is written once, with its last figure.
  if (!redraw && Usernumber > 0) Out(ProgressText(Usernumber));
  OutLine();
}

}  // namespace drovane
