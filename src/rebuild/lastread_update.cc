#include "rebuild/lastread_update.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/content_digest.h"
#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_chunks.h"
#include "rebuild/in_place_progress.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/stop_request.h"
#include "scan/header_scan.h"
#include "scan/survivor_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kLastReadUpdate;
// Users a normal update reads and writes at a time: 70 KiB of both files'
// records, few system calls for a board's user files and no buffers
// beside the blocks.
constexpr std::int64_t kUsersPerRead = 128;

// Opens a user file of msg_path. A missing file gives false; one that exists
// but cannot be opened (held by another program, denied) fails the run.
bool OpenIfPresent(const PackRun& pack, CheckedFile& file, const char* name, std::size_t record_size, Location where) {
  const int code = file.TryOpenExisting(pack.run.Os(), pack.run.MsgFile(name), record_size, pack.decisions.sharing);
  if (code == 0) return true;
  if (code == err::kFileNotFound) return false;
  file.RaiseOpenFailure(code, where);
}

}  // namespace

bool PackWillRenumber(const PackRun& pack) {
  if (pack.decisions.renumber) return true;
  CheckedFile hdr_file;
  hdr_file.OpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  const std::int16_t last = LastHeaderNumber(hdr_file, hdr_file.Length(HERE), HERE);
  hdr_file.Close(HERE);
  return CallsForRenumbering(last);
}

namespace {

void Translate(const SurvivorTable& table, LeWord16& number) {
  if (number == 0) return;
  number = static_cast<std::uint16_t>(TranslateMsgNum(table, static_cast<std::int32_t>(number.Get()), false));
}

std::string ProgressText(std::int64_t user_number) {
  return std::string(kBullet) + "Updating Lastread Pointers [" + std::to_string(user_number - 1) + "]";
}

// The user files of one update: the live files read, and where the
// translated records go (the copies in normal mode, the live files in
// place).
struct UserFiles {
  CheckedFile users_file;
  CheckedFile lastread_file;
  CheckedFile users_copy;
  CheckedFile lastread_copy;
  bool have_users = false;
  bool have_lastread = false;
  bool in_place = false;

  CheckedFile& UsersOut() { return in_place ? users_file : users_copy; }
  CheckedFile& LastReadOut() { return in_place ? lastread_file : lastread_copy; }
};

// Normal mode writes copies; the live files change only when the
// replacement renames the copies over them. Each read of users is written
// as it is, straight from its block.
void CreateCopies(const PackRun& pack, UserFiles& files) {
  const RunContext& run = pack.run;
  if (files.have_users) {
    files.users_copy.Create(run.Os(), run.MsgFile(names::kUsersTmp), kUserSize, HERE, run.MsgFile(names::kUsers));
  }
  if (files.have_lastread) {
    files.lastread_copy.Create(run.Os(), run.MsgFile(names::kLastReadTmp), kLastReadSize, HERE,
                               run.MsgFile(names::kLastRead));
  }
  files.users_copy.WriteBehind();
  files.lastread_copy.WriteBehind();
}

// What a block of the user files held before it was translated: USERS
// records, then LASTREAD records, as many of each as were read.
using OnRead = std::function<void(const UserRecord*, std::int64_t, const LastReadType*, std::int64_t)>;

// Reads the records of users [read_at, read_at + step) and translates them;
// returns how many USERS records there were. `user_number` counts the users
// done.
std::int64_t ReadAndTranslate(const SurvivorTable& survivors, UserFiles& files, std::vector<UserRecord>& user_block,
                              std::vector<LastReadType>& lastread_block, std::int64_t read_at, std::int64_t step,
                              std::int64_t& user_number, bool redraw, const OnRead& on_read = {}) {
  std::fill(user_block.begin(), user_block.end(), UserRecord{});
  std::fill(lastread_block.begin(), lastread_block.end(), LastReadType{});
  std::int64_t lastread_read = 0;
  if (files.have_lastread) {
    files.lastread_file.Seek(read_at, HERE);
    lastread_read = files.lastread_file.ReadRecords(lastread_block.data(), step, HERE);
  }
  std::int64_t records_read = 0;
  if (files.have_users) {
    files.users_file.Seek(read_at, HERE);
    records_read = files.users_file.ReadRecords(user_block.data(), step, HERE);
  }
  if (on_read) on_read(user_block.data(), records_read, lastread_block.data(), lastread_read);
  for (std::int64_t j = 0; j < step; ++j) {
    const auto at = static_cast<std::size_t>(j);
    if (files.have_lastread) {
      for (LeWord16& number : lastread_block[at].LastRead) Translate(survivors, number);
    }
    ++user_number;
    if (j < records_read) Translate(survivors, user_block[at].HighMsgRead);
    if (redraw) OutCounter(ProgressText(user_number));
  }
  return records_read;
}

// A LASTREAD record missing for a user is written as the zero record it
// was read as; USERS keeps the records it has.
void WriteBlock(UserFiles& files, const std::vector<UserRecord>& user_block,
                const std::vector<LastReadType>& lastread_block, std::int64_t read_at, std::int64_t step,
                std::int64_t records_read) {
  if (files.have_lastread) {
    files.LastReadOut().Seek(read_at, HERE);
    files.LastReadOut().WriteRecords(lastread_block.data(), step, HERE);
  }
  if (records_read > 0) {
    files.UsersOut().Seek(read_at, HERE);
    files.UsersOut().WriteRecords(user_block.data(), records_read, HERE);
  }
}

// Opens the user files that exist; false when there is neither.
bool OpenUserFiles(const PackRun& pack, UserFiles& files) {
  files.have_users = OpenIfPresent(pack, files.users_file, names::kUsers, kUserSize, HERE);
  files.have_lastread = OpenIfPresent(pack, files.lastread_file, names::kLastRead, kLastReadSize, HERE);
  return files.have_users || files.have_lastread;
}

void CloseUserFiles(UserFiles& files) {
  if (files.have_lastread) files.lastread_file.Close(HERE);
  if (files.have_users) files.users_file.Close(HERE);
  if (files.lastread_copy.IsOpen()) files.lastread_copy.Close(HERE);
  if (files.users_copy.IsOpen()) files.users_copy.Close(HERE);
}

// The user phase's chunks (InPlaceChunks): each translates the records of
// a run of users in both files where they lie.
struct UserChunks {
  const SurvivorTable& survivors;
  UserFiles& files;
  InPlaceFilesRecord& progress_files;
  std::int64_t planned_users;
  std::int64_t planned_lastread;
  std::int64_t chunk_records;
  std::int64_t total;
  bool redraw;
  std::int64_t user_number;
  std::vector<UserRecord> user_block;
  std::vector<LastReadType> lastread_block;
  std::int64_t records_read = 0;  // USERS records of the chunk at hand

  InPlaceChunk Prepare(const InPlaceChunks& at) const {
    const std::int64_t step = std::min(chunk_records, total - at.read);
    return {step, at.read + step};
  }

  std::vector<InPlaceProgress::Piece> Saves(const InPlaceChunks& at, std::int64_t count) {
    std::vector<InPlaceProgress::Piece> redo;
    if (files.have_lastread && at.read < files.lastread_file.Length(HERE)) {
      const std::int64_t n = std::min(count, files.lastread_file.Length(HERE) - at.read);
      redo.push_back({InPlaceFile::kLastRead, &files.lastread_file, kLastReadSize, at.read, n});
    }
    if (files.have_users && at.read < files.users_file.Length(HERE)) {
      const std::int64_t n = std::min(count, files.users_file.Length(HERE) - at.read);
      redo.push_back({InPlaceFile::kUsers, &files.users_file, kUserSize, at.read, n});
    }
    return redo;
  }

  void Write(const InPlaceChunks& at, const InPlaceChunk& c) {
    InPlaceFileProgress& users = progress_files.file[static_cast<int>(BaseFile::kUsers)];
    InPlaceFileProgress& lastread = progress_files.file[static_cast<int>(BaseFile::kLastRead)];
    const std::int64_t read_at = at.read;
    records_read =
        ReadAndTranslate(survivors, files, user_block, lastread_block, read_at, c.records, user_number, redraw,
                         [&](const UserRecord* u, std::int64_t nu, const LastReadType* l, std::int64_t nl) {
                           AddRead(users, u, kUserSize, read_at, nu, planned_users);
                           AddRead(lastread, l, kLastReadSize, read_at, nl, planned_lastread);
                         });
    WriteBlock(files, user_block, lastread_block, read_at, c.records, records_read);
    AddWritten(users, user_block.data(), kUserSize, records_read);
    if (files.have_lastread) AddWritten(lastread, lastread_block.data(), kLastReadSize, c.records);
  }

  // LASTREAD.BBS may grow: its length is flushed with its records.
  void Flush() {
    if (files.have_lastread) files.lastread_file.Sync(HERE);
    if (files.have_users && records_read > 0) files.users_file.Sync(HERE);
  }

  std::vector<CheckedFile*> Files() {
    std::vector<CheckedFile*> written;
    if (files.have_lastread) written.push_back(&files.lastread_file);
    if (files.have_users) written.push_back(&files.users_file);
    return written;
  }

  InPlaceStep Done(const InPlaceChunks& at) const {
    InPlaceStep done{CheckpointAt(InPlacePhase::kUsers, at.read, at.written), progress_files};
    done.body.user_records = total;
    return done;
  }
};

}  // namespace

UserFileCopies UpdateLastRead(const PackRun& pack, const SurvivorTable& survivors) {
  if (!pack.decisions.renumber) return {};

  UserFiles files;
  if (!OpenUserFiles(pack, files)) return {};
  const std::int64_t user_records = files.have_users ? files.users_file.Length(HERE) : 0;
  const std::int64_t lastread_records = files.have_lastread ? files.lastread_file.Length(HERE) : 0;
  const std::int64_t total = std::max(user_records, lastread_records);
  CreateCopies(pack, files);
  // Read once, front to back, straight into the blocks.
  files.users_file.ReadDirectly();
  files.lastread_file.ReadDirectly();

  std::vector<UserRecord> user_block(kUsersPerRead);
  std::vector<LastReadType> lastread_block(kUsersPerRead);
  const bool redraw = platform::StdoutIsTerminal();
  std::int64_t user_number = 0;
  DigestTaker users_live;
  DigestTaker lastread_live;
  DigestTaker users_copy;
  DigestTaker lastread_copy;
  const OnRead take_read = [&](const UserRecord* u, std::int64_t nu, const LastReadType* l, std::int64_t nl) {
    users_live.Add(u, nu, kUserSize);
    lastread_live.Add(l, nl, kLastReadSize);
  };
  for (std::int64_t read_at = 0; read_at < total;) {
    const std::int64_t step = std::min<std::int64_t>(kUsersPerRead, total - read_at);
    const std::int64_t records_read =
        ReadAndTranslate(survivors, files, user_block, lastread_block, read_at, step, user_number, redraw, take_read);
    WriteBlock(files, user_block, lastread_block, read_at, step, records_read);
    users_copy.Add(user_block.data(), records_read, kUserSize);
    if (files.have_lastread) lastread_copy.Add(lastread_block.data(), step, kLastReadSize);
    read_at += step;
    StopIfAsked(pack.run.Os(), kStoppedNothingReplaced);
  }
  CloseUserFiles(files);
  // Without a terminal the line is written once, with its last figure.
  if (!redraw && user_number > 0) Out(ProgressText(user_number));
  OutLine();
  UserFileCopies copies;
  copies.lastread = files.have_lastread;
  copies.users = files.have_users;
  if (files.have_lastread) {
    copies.lastread_live = lastread_live.Taken();
    copies.lastread_copy = lastread_copy.Taken();
  }
  if (files.have_users) {
    copies.users_live = users_live.Taken();
    copies.users_copy = users_copy.Taken();
  }
  return copies;
}

// In place each chunk first saves the records it is about to translate in
// the progress record: a translation done twice would move a pointer
// twice. The records LASTREAD.BBS gains are zero and stay zero.
void UpdateLastReadInPlace(const PackRun& pack, InPlaceProgress& progress) {
  if (!pack.decisions.renumber) return;
  UserFiles files;
  files.in_place = true;
  if (!OpenUserFiles(pack, files)) return;
  progress.RestoreRedo(
      [&](InPlaceFile file) -> CheckedFile& {
        return file == InPlaceFile::kUsers ? files.users_file : files.lastread_file;
      },
      HERE);
  // The header phase put this phase's first checkpoint in force: it keeps
  // how many records the phase goes through, as many as the longer file
  // held then, before LASTREAD.BBS is padded. Records the board appends
  // later are of users who read the packed base: they stay as they are.
  const InPlaceCheckpointRecord start = progress.Now();
  InPlaceFilesRecord progress_files = progress.NowFiles();
  const std::int64_t per_user = static_cast<std::int64_t>(kUserSize + kLastReadSize);
  const std::int64_t chunk_records = std::min(kInPlaceUserChunkBytes / per_user, RedoCapacity(progress, per_user));
  // No larger than the records the phase has left, and the survivors kept
  // only as far as they translate: this phase's memory is its chunk.
  const auto buffer =
      static_cast<std::size_t>(std::max<std::int64_t>(std::min(chunk_records, start.user_records - start.read), 1));
  progress.KeepOnlyTranslation();
  UserChunks phase{progress.Plan().survivors,
                   files,
                   progress_files,
                   std::max<std::int64_t>(progress.Plan().Base(BaseFile::kUsers).records, 0),
                   std::max<std::int64_t>(progress.Plan().Base(BaseFile::kLastRead).records, 0),
                   chunk_records,
                   start.user_records,
                   platform::StdoutIsTerminal(),
                   start.read,
                   std::vector<UserRecord>(buffer),
                   std::vector<LastReadType>(buffer)};
  InPlaceChunks chunks(progress, InPlaceSaves::kEveryChunk, 0);
  chunks.Run(phase, phase.total);
  if (chunks.Pending()) {
    chunks.Commit(phase, chunks.Step());
    // The safe points flushed the files' data; their last flush is a whole one.
    if (progress.Version() >= 4) phase.Flush();
  }
  CloseUserFiles(files);
  if (!phase.redraw && phase.user_number > 0) Out(ProgressText(phase.user_number));
  OutLine();
}

}  // namespace drovane
