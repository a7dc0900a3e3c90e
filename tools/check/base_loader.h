// The message base as the checker and the lister see it: every record of
// the five base files and of the last-read files, read once into memory.
//
// Nothing here writes: files are opened without the exclusive per-file
// locks, and the base directory is locked (the lock drovane takes for a
// run) only while the files are read, so the reader never sees a base in
// the middle of a pack and never holds up the next one for long.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "check/base_location.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/restore_record.h"

namespace drovane::check {

// The size of one record file: whole records and the bytes after them.
struct FileShape {
  std::string name;  // the file name as the format spells it
  std::size_t record_size = 1;
  std::int64_t records = 0;
  std::int64_t extra_bytes = 0;  // a trailing partial record
};

// The text of one message, read on request.
struct MessageText {
  std::int64_t header = 0;            // record number in MSGHDR.BBS
  std::vector<MsgTxtRecord> records;  // those of its range inside MSGTXT.BBS
};

struct LoadedBase {
  BaseLocation where;
  std::vector<HdrRecord> headers;
  std::vector<IdxRecord> index;
  std::vector<MsgToIdxRecord> names;
  std::vector<InfoRecord> info;  // every record of MSGINFO.BBS (one when sound)
  std::int64_t text_records = 0;
  // Shapes of MSGHDR, MSGTXT, MSGIDX, MSGTOIDX and MSGINFO.BBS, in that order.
  std::vector<FileShape> base_files;
  // LASTREAD.BBS and USERS.BBS, when present.
  std::optional<FileShape> lastread;
  std::optional<FileShape> users;
  // Board names from MSGCFG.DAT in the system directory (empty without it);
  // element b - 1 is board b.
  std::array<std::string, kBoardCount> board_names;
  // DROVANE.JNL is present: a replacement of the base files is unfinished.
  bool journal_pending = false;
  // What DROVANE.WIP, the progress record of a write-in-place pack, holds.
  InPlaceRecordState in_place_record = InPlaceRecordState::kNone;
  // What DROVANE.RST, the record of a restore in progress, says.
  RestoreRecordState restore_record = RestoreRecordState::kNone;
  // With an interrupted one: the board wrote since, so its roll-back will
  // keep the posts rather than cut the files back.
  bool restore_posted_since = false;
  // Texts asked for, in header order.
  std::vector<MessageText> texts;
};

// Header records (from 0, in MSGHDR.BBS) in the order their texts are
// wanted.
using HeaderSelection = std::vector<std::int64_t>;

// What to read besides the base itself.
struct LoadRequest {
  bool board_names = false;
  // Read the text of every header with this message number.
  std::optional<std::int16_t> text_of;
  // Or read the texts of the headers this picks from the headers as read
  // (each a record below their count), under the same lock, so that
  // headers and texts are of one moment.
  std::function<HeaderSelection(const std::vector<HdrRecord>&)> texts_of;
};

// Reads the base at `where`. Throws ReadFailure when a base file is
// missing or cannot be read; LASTREAD.BBS, USERS.BBS and MSGCFG.DAT may be
// missing.
LoadedBase LoadBase(const BaseLocation& where, const LoadRequest& request);

}  // namespace drovane::check
