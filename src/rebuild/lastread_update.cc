#include "rebuild/lastread_update.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_progress.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"
#include "scan/header_scan.h"
#include "scan/renumber_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kLastReadUpdate;

// Opens a user file of msg_path. A missing file gives false; one that exists
// but cannot be opened (held by another program, denied) fails the run.
bool OpenIfPresent(const PackRun& pack, CheckedFile& file, const char* name, std::size_t record_size, Location where) {
  const int code = file.TryOpenExisting(pack.run.MsgFile(name), record_size, pack.decisions.sharing);
  if (code == 0) return true;
  if (code == err::kFileNotFound) return false;
  file.RaiseOpenFailure(code, where);
}

}  // namespace

bool PackWillRenumber(const PackRun& pack) {
  if (pack.decisions.renumber) return true;
  CheckedFile Hdr;
  Hdr.OpenExisting(pack.run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  const std::int16_t last = LastHeaderNumber(Hdr, Hdr.Length(HERE), HERE);
  Hdr.Close(HERE);
  return CallsForRenumbering(last);
}

namespace {

void Translate(RenumberTable& table, LeWord16& number) {
  if (number == 0) return;
  number = static_cast<std::uint16_t>(TranslateMsgNum(table, static_cast<std::int32_t>(number.Get()), false));
}

std::string ProgressText(std::int64_t Usernumber) {
  return std::string(kBullet) + "Updating Lastread Pointers [" + std::to_string(Usernumber - 1) + "]";
}

// The user files of one update: the live files read, and where the
// translated records go (the copies in normal mode, the live files in
// place).
struct UserFiles {
  CheckedFile Users;
  CheckedFile LastRead;
  CheckedFile UsersCopy;
  CheckedFile LastReadCopy;
  bool have_users = false;
  bool have_lastread = false;
  bool in_place = false;

  CheckedFile& UsersOut() { return in_place ? Users : UsersCopy; }
  CheckedFile& LastReadOut() { return in_place ? LastRead : LastReadCopy; }
};

// Normal mode writes copies; the live files change only when the
// replacement renames the copies over them.
void CreateCopies(const PackRun& pack, UserFiles& files) {
  const RunContext& run = pack.run;
  if (files.have_users) {
    files.UsersCopy.Create(run.MsgFile(names::kUsersTmp), kUserSize, HERE, run.MsgFile(names::kUsers));
  }
  if (files.have_lastread) {
    files.LastReadCopy.Create(run.MsgFile(names::kLastReadTmp), kLastReadSize, HERE, run.MsgFile(names::kLastRead));
  }
  files.UsersCopy.BufferWrites();
  files.LastReadCopy.BufferWrites();
  files.UsersCopy.WriteBehind();
  files.LastReadCopy.WriteBehind();
}

// What a block of the user files held before it was translated: USERS
// records, then LASTREAD records, as many of each as were read.
using OnRead = std::function<void(const UserRecord*, std::int64_t, const LastReadType*, std::int64_t)>;

// Reads the records of users [Whereat, Whereat + step) and translates them;
// returns how many USERS records there were. `Usernumber` counts the users
// done.
std::int64_t ReadAndTranslate(PackRun& pack, UserFiles& files, std::vector<UserRecord>& User1,
                              std::vector<LastReadType>& Last1, std::int64_t Whereat, std::int64_t step,
                              std::int64_t& Usernumber, bool redraw, const OnRead& on_read = {}) {
  std::fill(User1.begin(), User1.end(), UserRecord{});
  std::fill(Last1.begin(), Last1.end(), LastReadType{});
  std::int64_t lastread_read = 0;
  if (files.have_lastread) {
    files.LastRead.Seek(Whereat, HERE);
    lastread_read = files.LastRead.ReadRecords(Last1.data(), step, HERE);
  }
  std::int64_t RecordsRead = 0;
  if (files.have_users) {
    files.Users.Seek(Whereat, HERE);
    RecordsRead = files.Users.ReadRecords(User1.data(), step, HERE);
  }
  if (on_read) on_read(User1.data(), RecordsRead, Last1.data(), lastread_read);
  for (std::int64_t j = 0; j < step; ++j) {
    const auto at = static_cast<std::size_t>(j);
    if (files.have_lastread) {
      for (LeWord16& number : Last1[at].LastRead) Translate(pack.renumber, number);
    }
    ++Usernumber;
    if (j < RecordsRead) Translate(pack.renumber, User1[at].HighMsgRead);
    if (redraw) Out("\r" + ProgressText(Usernumber));
  }
  return RecordsRead;
}

// A LASTREAD record missing for a user is written as the zero record it
// was read as; USERS keeps the records it has.
void WriteBlock(UserFiles& files, const std::vector<UserRecord>& User1, const std::vector<LastReadType>& Last1,
                std::int64_t Whereat, std::int64_t step, std::int64_t RecordsRead) {
  if (files.have_lastread) {
    files.LastReadOut().Seek(Whereat, HERE);
    files.LastReadOut().WriteRecords(Last1.data(), step, HERE);
  }
  if (RecordsRead > 0) {
    files.UsersOut().Seek(Whereat, HERE);
    files.UsersOut().WriteRecords(User1.data(), RecordsRead, HERE);
  }
}

// Opens the user files that exist; false when there is neither.
bool OpenUserFiles(const PackRun& pack, UserFiles& files) {
  files.have_users = OpenIfPresent(pack, files.Users, names::kUsers, kUserSize, HERE);
  files.have_lastread = OpenIfPresent(pack, files.LastRead, names::kLastRead, kLastReadSize, HERE);
  return files.have_users || files.have_lastread;
}

void CloseUserFiles(UserFiles& files) {
  if (files.have_lastread) files.LastRead.Close(HERE);
  if (files.have_users) files.Users.Close(HERE);
  if (files.LastReadCopy.IsOpen()) files.LastReadCopy.Close(HERE);
  if (files.UsersCopy.IsOpen()) files.UsersCopy.Close(HERE);
}

}  // namespace

void UpdateLastRead(PackRun& pack) {
  pack.user_copies = UserFileCopies{};
  if (!pack.decisions.renumber) return;

  UserFiles files;
  if (!OpenUserFiles(pack, files)) return;
  const std::int64_t user_records = files.have_users ? files.Users.Length(HERE) : 0;
  const std::int64_t lastread_records = files.have_lastread ? files.LastRead.Length(HERE) : 0;
  const std::int64_t total = std::max(user_records, lastread_records);
  CreateCopies(pack, files);

  std::vector<UserRecord> User1(kUsersPerBlock);
  std::vector<LastReadType> Last1(kUsersPerBlock);
  const bool redraw = platform::StdoutIsTerminal();
  std::int64_t Usernumber = 0;
  for (std::int64_t Whereat = 0; Whereat < total;) {
    const std::int64_t step = std::min<std::int64_t>(kUsersPerBlock, total - Whereat);
    const std::int64_t RecordsRead = ReadAndTranslate(pack, files, User1, Last1, Whereat, step, Usernumber, redraw);
    WriteBlock(files, User1, Last1, Whereat, step, RecordsRead);
    Whereat += step;
    StopIfAsked(pack.run, kStoppedNothingReplaced);
  }
  CloseUserFiles(files);
  pack.user_copies.lastread = files.have_lastread;
  pack.user_copies.users = files.have_users;
  // Without a terminal the line is written once, with its last figure.
  if (!redraw && Usernumber > 0) Out(ProgressText(Usernumber));
  OutLine();
}

// In place each chunk first saves the records it is about to translate in
// the progress record: a translation done twice would move a pointer
// twice. The records LASTREAD.BBS gains are zero and stay zero.
void UpdateLastReadInPlace(PackRun& pack, InPlaceProgress& progress) {
  if (!pack.decisions.renumber) return;
  UserFiles files;
  files.in_place = true;
  if (!OpenUserFiles(pack, files)) return;
  progress.RestoreRedo(
      [&](InPlaceFile file) -> CheckedFile& { return file == InPlaceFile::kUsers ? files.Users : files.LastRead; },
      HERE);
  // The header phase put this phase's first checkpoint in force: it keeps
  // how many records the phase goes through, as many as the longer file
  // held then, before LASTREAD.BBS is padded. Records the board appends
  // later are of users who read the packed base: they stay as they are.
  const InPlaceCheckpointRecord start = progress.Now();
  InPlaceFilesRecord progress_files = progress.NowFiles();
  InPlaceFileProgress& users = progress_files.file[static_cast<int>(BaseFile::kUsers)];
  InPlaceFileProgress& lastread = progress_files.file[static_cast<int>(BaseFile::kLastRead)];
  const std::int64_t planned_users = std::max<std::int64_t>(progress.Plan().Base(BaseFile::kUsers).records, 0);
  const std::int64_t planned_lastread = std::max<std::int64_t>(progress.Plan().Base(BaseFile::kLastRead).records, 0);
  const std::int64_t total = start.user_records;
  const std::int64_t per_user = static_cast<std::int64_t>(kUserSize + kLastReadSize);
  const std::int64_t chunk_records = std::min(kInPlaceUserChunkBytes / per_user, RedoCapacity(progress, per_user));
  std::vector<UserRecord> User1(static_cast<std::size_t>(chunk_records));
  std::vector<LastReadType> Last1(static_cast<std::size_t>(chunk_records));
  const bool redraw = platform::StdoutIsTerminal();
  std::int64_t Whereat = start.read;
  std::int64_t Usernumber = Whereat;
  InPlaceStep done{start, progress_files};
  bool chunk_done = false;  // `done` is not yet in force
  while (Whereat < total) {
    const std::int64_t step = std::min(chunk_records, total - Whereat);
    std::vector<InPlaceProgress::Piece> redo;
    if (files.have_lastread && Whereat < files.LastRead.Length(HERE)) {
      const std::int64_t count = std::min(step, files.LastRead.Length(HERE) - Whereat);
      redo.push_back({InPlaceFile::kLastRead, &files.LastRead, kLastReadSize, Whereat, count});
    }
    if (files.have_users && Whereat < files.Users.Length(HERE)) {
      const std::int64_t count = std::min(step, files.Users.Length(HERE) - Whereat);
      redo.push_back({InPlaceFile::kUsers, &files.Users, kUserSize, Whereat, count});
    }
    SafePoint(pack, progress, chunk_done ? &done : nullptr, redo);
    const std::int64_t RecordsRead =
        ReadAndTranslate(pack, files, User1, Last1, Whereat, step, Usernumber, redraw,
                         [&](const UserRecord* u, std::int64_t nu, const LastReadType* l, std::int64_t nl) {
                           AddRead(users, u, kUserSize, Whereat, nu, planned_users);
                           AddRead(lastread, l, kLastReadSize, Whereat, nl, planned_lastread);
                         });
    WriteBlock(files, User1, Last1, Whereat, step, RecordsRead);
    if (files.have_lastread) files.LastRead.Sync(HERE);
    if (files.have_users && RecordsRead > 0) files.Users.Sync(HERE);
    AddWritten(users, User1.data(), kUserSize, RecordsRead);
    if (files.have_lastread) AddWritten(lastread, Last1.data(), kLastReadSize, step);
    Whereat += step;
    done = {CheckpointAt(InPlacePhase::kUsers, Whereat, Whereat), progress_files};
    done.body.user_records = total;
    chunk_done = true;
  }
  if (chunk_done) SafePoint(pack, progress, &done, {});
  CloseUserFiles(files);
  if (!redraw && Usernumber > 0) Out(ProgressText(Usernumber));
  OutLine();
}

}  // namespace drovane
