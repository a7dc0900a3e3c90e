#include "rebuild/header_rebuild.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error_numbers.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_chunks.h"
#include "rebuild/in_place_progress.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/stop_request.h"
#include "scan/purge_rules.h"
#include "scan/survivor_table.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kHeaderRebuild;
constexpr std::size_t kInvalidBoards = kBoardCount + 1;
constexpr std::size_t kReportNameColumns = 42;
constexpr std::size_t kReportDeletedColumns = 52;
// The copies collect their writes up to this much: a read's survivors of
// MSGHDR.TMP and MSGTOIDX.TMP are mostly half of it or more and go
// straight to the system, MSGIDX.TMP's few KiB per read are collected for
// a write per several reads.
constexpr std::size_t kCopyWritePiece = 32 * 1024;

// What the header rebuild works from and what it counts.
struct HeaderPack {
  const PackRun& whole;
  const RunContext& run;
  const PackDecisions& decisions;
  // The scan's, or as the plan of a pack in place keeps them.
  const SurvivorTable& survivors;
  RebuildCounts rebuild;

  HeaderPack(const PackRun& pack, const SurvivorTable& table)
      : whole(pack), run(pack.run), decisions(pack.decisions), survivors(table) {}
};

// A copy the normal pass writes, created afresh beside the live file it
// will replace and taking its owner and permissions; its writes are
// collected up to `piece` bytes.
void CreateCopy(const HeaderPack& pack, CheckedFile& file, const char* name, const char* live, std::size_t record_size,
                std::size_t piece = platform::kLargestWritePiece) {
  file.Create(pack.run.Os(), pack.run.MsgFile(name), record_size, HERE, pack.run.MsgFile(live));
  file.BufferWrites(piece);
  file.WriteBehind();
}

// `position_from_1`: the header's place in the file as the scan left it.
void CountDropped(HeaderPack& pack, const HdrRecord& h, std::int64_t position_from_1) {
  std::array<std::uint32_t, kBoardCount + 2>& dropped = pack.rebuild.dropped_per_board;
  if (IsValidBoard(h.Board)) {
    ++dropped[h.Board];
    return;
  }
  ++dropped[kInvalidBoards];
  pack.run.log.Write("Invalid board ", h.Board);
  pack.run.log.Write("        record ", static_cast<std::int32_t>(position_from_1));
}

// Survivors only: a message numbered 0 leaves both bounds as they were,
// where the index rebuild lets it restart the lowest (index_rebuild.cc).
void TrackNumbersSkippingZero(RebuildCounts& counts, std::int16_t msg_num) {
  const auto m = static_cast<std::uint16_t>(msg_num);
  if (m == 0) return;
  if (counts.lowest_number == 0 || counts.lowest_number > m) counts.lowest_number = m;
  if (counts.highest_number == 0 || counts.highest_number < m) counts.highest_number = m;
}

// The subject with the reply marks of -C taken out: the first "Re: ", then
// the first "RE: ", then the first "(r)", each at most once.
std::string CleanSubject(std::string subject) {
  for (const std::string_view mark : {"Re: ", "RE: ", "(r)"}) {
    const auto at = subject.find(mark);
    if (at != std::string::npos) subject.erase(at, mark.size());
  }
  return subject;
}

// One line of the board report without the current count that follows it:
// "■ " and the name padded to 42 columns, the deleted count padded to 52.
std::string BoardReportLine(std::string_view name, std::uint32_t deleted) {
  std::string line = std::string(kBullet) + std::string(name);
  if (line.size() < kReportNameColumns) line.resize(kReportNameColumns, ' ');
  line += std::to_string(deleted);
  if (line.size() < kReportDeletedColumns) line.resize(kReportDeletedColumns, ' ');
  return line;
}

// The index and name records of a rewritten header.
void IndexRecordsOf(const HdrRecord& h, IdxRecord& idx, MsgToIdxRecord& toidx) {
  idx.MsgNum = h.MsgNum;
  idx.Board = h.Board;
  // A fresh record: the bytes after the name are zero in every run.
  toidx = MsgToIdxRecord{};
  toidx.Assign(h.IndexedName());
}

// Gives the k-th survivor its new number and text position, translates its
// links and fills its index and name records. Its board counts it in
// MSGINFO, so `h` must be on a valid board: the callers see to that.
void RewriteSurvivor(HeaderPack& pack, HdrRecord& h, std::int32_t k, IdxRecord& idx, MsgToIdxRecord& toidx) {
  const SurvivorTable& table = pack.survivors;
  h.ReplyTo = static_cast<std::int16_t>(TranslateMsgNum(table, h.ReplyTo, true));
  h.SeeAlsoNum = static_cast<std::int16_t>(TranslateMsgNum(table, h.SeeAlsoNum, true));
  const auto survivor = static_cast<std::size_t>(k - 1);
  h.MsgNum = table.NewNum(survivor);
  h.StartRec = table.NewStart(survivor);
  LeInt16& active = pack.rebuild.info.ActiveMsgs[h.Board - 1];
  active = static_cast<std::int16_t>(active + 1);
  TrackNumbersSkippingZero(pack.rebuild, h.MsgNum);
  IndexRecordsOf(h, idx, toidx);
  if (pack.decisions.clean) h.Subj.Assign(CleanSubject(std::string(h.Subj.View())));
}

// The board report of the log from the rebuild's counts.
void ReportBoards(HeaderPack& pack) {
  BoardReport(pack.whole, pack.rebuild, [&pack](const std::string& line) { pack.run.log.Write(line); });
}

// The files of one pass, open, and the blocks the pass works in. The
// survivors of a whole read are written together, straight from where
// they were read.
struct HeaderPass {
  CheckedFile hdr_file;  // MSGHDR.BBS, read only
  CheckedFile tmp_file;  // MSGHDR.TMP, the survivors alone
  CheckedFile info_file;
  CheckedFile idx_file;
  CheckedFile toidx_file;
  std::vector<HdrRecord> header_read = std::vector<HdrRecord>(kHeadersPerRead);
  std::vector<IdxRecord> idx_read = std::vector<IdxRecord>(kHeadersPerRead);
  std::vector<MsgToIdxRecord> toidx_read = std::vector<MsgToIdxRecord>(kHeadersPerRead);
  std::int64_t next_record = 0;  // the next header to read
  std::int32_t survivors = 0;    // survivors rewritten so far
  std::size_t kept = 0;          // survivors of the current read
  // MSGHDR.BBS as read and the copies as written, for the journal.
  DigestTaker hdr_read;
  DigestTaker hdr_written;
  DigestTaker idx_written;
  DigestTaker toidx_written;
};

// Decides the next block of a read of MSGHDR.BBS: counts its dropped
// headers, moves its survivors (the table's, in header order) behind those
// of the read's blocks before and rewrites them. A survivor keeps the text
// length the scan gave it, as a text cut short keeps only the records that
// exist.
void RebuildBlock(HeaderPack& pack, HeaderPass& pass, std::int64_t block, std::int64_t records_read) {
  const std::int64_t block_start = pass.next_record;
  pass.next_record += records_read;

  const SurvivorTable& table = pack.survivors;
  for (std::int64_t i = 0; i < records_read; ++i) {
    HdrRecord& h = pass.header_read[static_cast<std::size_t>(block + i)];
    const auto next = static_cast<std::size_t>(pass.survivors);
    if (next < table.Size() && table[next].header == block_start + i) {
      h.NumRecs = table[next].count;
      HdrRecord& kept = pass.header_read[pass.kept];
      if (&kept != &h) kept = h;
      RewriteSurvivor(pack, kept, ++pass.survivors, pass.idx_read[pass.kept], pass.toidx_read[pass.kept]);
      ++pass.kept;
    } else {
      CountDropped(pack, h, block_start + i + 1);
    }
  }
}

// Appends the survivors of the read to the copies.
void WriteRead(HeaderPass& pass) {
  const auto records = static_cast<std::int64_t>(std::exchange(pass.kept, 0));
  if (records == 0) return;
  pass.tmp_file.WriteRecords(pass.header_read.data(), records, HERE);
  pass.toidx_file.WriteRecords(pass.toidx_read.data(), records, HERE);
  pass.idx_file.WriteRecords(pass.idx_read.data(), records, HERE);
  pass.hdr_written.Add(pass.header_read.data(), records, kHdrSize);
  pass.toidx_written.Add(pass.toidx_read.data(), records, kToIdxSize);
  pass.idx_written.Add(pass.idx_read.data(), records, kIdxSize);
}

// The new MSGINFO record from the counts: renumbered, the survivors are
// numbered 1 to their count.
void FinishInfo(HeaderPack& pack, std::int32_t survivors) {
  RebuildCounts& counts = pack.rebuild;
  const bool renumber = pack.decisions.renumber;
  counts.info.LowMsg = static_cast<std::int16_t>(renumber ? 1 : counts.lowest_number);
  counts.info.HighMsg = static_cast<std::int16_t>(renumber ? survivors : counts.highest_number);
  counts.info.TotalActive = static_cast<std::int16_t>(survivors);
}

// The normal pass: reads MSGHDR.BBS, which the job holds as the scan read
// it, and writes the survivors' copies of it, the index files and MSGINFO.
void RebuildHeadersFromBase(HeaderPack& pack) {
  RebuildCounts& counts = pack.rebuild;
  counts.info = InfoRecord{};
  counts.lowest_number = 0;
  counts.highest_number = 0;
  counts.dropped_per_board.fill(0);
  std::int64_t records_done = 0;

  // The header file is opened first, so that a header file that cannot be
  // had leaves no copy made.
  HeaderPass pass;
  pass.hdr_file.OpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  const std::int64_t total_records = pass.hdr_file.Length(HERE);
  pass.hdr_file.ReadDirectly();
  CreateCopy(pack, pass.tmp_file, names::kMsgHdrTmp, names::kMsgHdr, kHdrSize, kCopyWritePiece);
  CreateCopy(pack, pass.info_file, names::kMsgInfoTmp, names::kMsgInfo, kInfoSize, kInfoSize);
  CreateCopy(pack, pass.idx_file, names::kMsgIdxTmp, names::kMsgIdx, kIdxSize, kCopyWritePiece);
  CreateCopy(pack, pass.toidx_file, names::kMsgToIdxTmp, names::kMsgToIdx, kToIdxSize, kCopyWritePiece);

  Out(std::string(kBullet) + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");
  while (!pass.hdr_file.AtEnd(HERE)) {
    const std::int64_t read = pass.hdr_file.ReadRecords(pass.header_read.data(), kHeadersPerRead, HERE);
    if (read == 0) break;
    pass.hdr_read.Add(pass.header_read.data(), read, kHdrSize);
    // The figures and the stops still come block by block.
    for (std::int64_t block = 0; block < read; block += kHeadersPerBlock) {
      const std::int64_t n = std::min<std::int64_t>(kHeadersPerBlock, read - block);
      RebuildBlock(pack, pass, block, n);
      records_done += n;
      ScreenFigure("  " + std::to_string(records_done * 100 / total_records) + "%");
      StopIfAsked(pack.run.Os(), kStoppedNothingReplaced);
    }
    WriteRead(pass);
  }
  OutLine("      ");

  FinishInfo(pack, pass.survivors);
  pass.info_file.WriteRecords(&counts.info, 1, HERE);
  pass.info_file.Close(HERE);
  DigestTaker info_written;
  info_written.Add(&counts.info, 1, kInfoSize);
  counts.headers = {pass.hdr_read.Taken(), pass.hdr_written.Taken()};
  counts.index.copy = pass.idx_written.Taken();
  counts.to_index.copy = pass.toidx_written.Taken();
  counts.info_file.copy = info_written.Taken();
  pass.hdr_file.Close(HERE);
  pass.tmp_file.Close(HERE);
  pass.toidx_file.Close(HERE);
  pass.idx_file.Close(HERE);

  if (pack.run.settings.log) ReportBoards(pack);
  OutLine();
}

// The index files hold one record per header rewritten: after the
// checkpoint in force only the first `headers_written` are sure, so they
// are made again from those headers, and the file cut after them.
void RebuildIndexesUpTo(CheckedFile& hdr_file, CheckedFile& idx_file, CheckedFile& toidx_file,
                        std::int64_t headers_written) {
  std::vector<HdrRecord> headers(kHeadersPerBlock);
  std::vector<IdxRecord> idx(kHeadersPerBlock);
  std::vector<MsgToIdxRecord> toidx(kHeadersPerBlock);
  idx_file.Seek(0, HERE);
  toidx_file.Seek(0, HERE);
  for (std::int64_t at = 0; at < headers_written;) {
    const std::int64_t n = std::min<std::int64_t>(kHeadersPerBlock, headers_written - at);
    hdr_file.Seek(at, HERE);
    if (hdr_file.ReadRecords(headers.data(), n, HERE) != n) RaiseFailure(err::kReadError, HERE, hdr_file.Path());
    for (std::int64_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      IndexRecordsOf(headers[k], idx[k], toidx[k]);
    }
    idx_file.WriteRecords(idx.data(), n, HERE);
    toidx_file.WriteRecords(toidx.data(), n, HERE);
    at += n;
  }
  idx_file.Truncate(HERE);
  toidx_file.Truncate(HERE);
}

// A survivor of the plan that is on no board: the header file is not the
// one the plan was made from (the board wrote to it while the pack held it,
// or the progress record belongs to another base). Nothing more is written,
// and the progress record stays for whoever puts the base right.
[[noreturn]] void FailHeadersChanged(HeaderPack& pack) {
  OutLine();
  FailChangedDuringPack(pack.run, names::kMsgHdr);
}

// Where the text of the headers the board appended lies, and how the
// headers learn where it went (InPlaceFilesRecord).
struct PostedText {
  std::int64_t planned = 0;      // text records of the plan
  std::int64_t moved_end = 0;    // the text phase moved [planned, moved_end)
  std::int64_t shift = 0;        // ... by this many records towards the start
  std::int64_t header_mark = 0;  // headers before it had their text moved
  std::int64_t compacted = 0;    // the text phase left this many records
  std::int64_t records = 0;      // MSGTXT.BBS holds this many now
};

PostedText PostedTextOf(const HeaderPack& pack, const InPlaceProgress& progress) {
  const InPlaceFilesRecord& files = progress.NowFiles();
  PostedText t;
  t.planned = progress.Plan().text_records;
  t.moved_end = std::max(files.text_end.Get(), t.planned);
  t.compacted = files.file[static_cast<int>(BaseFile::kText)].written.Get();
  t.shift = t.moved_end - t.compacted;
  t.header_mark = std::max(files.header_mark.Get(), progress.Plan().header_records);
  CheckedFile txt_file;
  const int code =
      txt_file.TryOpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgTxt), kTxtSize, pack.decisions.sharing);
  if (code != 0 && code != err::kFileNotFound) txt_file.RaiseOpenFailure(code, HERE);
  if (code == 0) {
    t.records = txt_file.Length(HERE);
    txt_file.Close(HERE);
  }
  return t;
}

// The headers the board appended after the plan's, carried over as it
// posted them: numbered after the packed highest when the pack renumbers,
// their text where the text phase left it, their links translated.
struct Carried {
  PostedText text;
  std::vector<std::pair<std::int16_t, std::int16_t>> numbers;  // old, new

  std::int16_t Translate(const SurvivorTable& table, std::int16_t link) const {
    for (const auto& [old_num, new_num] : numbers) {
      if (old_num == link) return new_num;
    }
    return static_cast<std::int16_t>(TranslateMsgNum(table, link, true));
  }
};

// Rewrites the header at `index` of the file that the board appended, to
// be the `k`-th header of the packed file; false when it is no post of the
// board's: on no board, or with text where no post's text can be.
bool RewriteCarried(HeaderPack& pack, Carried& carried, HdrRecord& h, std::int64_t index, std::int32_t k,
                    IdxRecord& idx, MsgToIdxRecord& toidx) {
  if (!IsValidBoard(h.Board)) return false;
  const PostedText& t = carried.text;
  const std::int64_t start = h.StartRec.Get();
  const std::int64_t end = start + std::max<std::int64_t>(h.NumRecs.Get(), 0);
  std::int64_t new_start = start;
  if (h.NumRecs.Get() > 0) {
    if (index < t.header_mark) {
      if (start < t.planned || end > t.moved_end) return false;
      new_start = start - t.shift;
    } else if (start < t.compacted || end > t.records) {
      return false;
    }
  }
  const std::int16_t old_num = h.MsgNum;
  const auto new_num = pack.decisions.renumber ? static_cast<std::int16_t>(k) : old_num;
  carried.numbers.emplace_back(old_num, new_num);
  h.ReplyTo = carried.Translate(pack.survivors, h.ReplyTo);
  h.SeeAlsoNum = carried.Translate(pack.survivors, h.SeeAlsoNum);
  h.MsgNum = new_num;
  h.StartRec = static_cast<std::uint16_t>(new_start);
  LeInt16& active = pack.rebuild.info.ActiveMsgs[h.Board - 1];
  active = static_cast<std::int16_t>(active + 1);
  TrackNumbersSkippingZero(pack.rebuild, h.MsgNum);
  IndexRecordsOf(h, idx, toidx);
  if (pack.decisions.clean) h.Subj.Assign(CleanSubject(std::string(h.Subj.View())));
  return true;
}

// Keeps, of the `n` headers of `chunk` read from record `read` on, those
// the plan keeps (the survivors from `headers_written` on, in header
// order) and those the board appended after the plan's, moved to the
// front of the chunk and rewritten with their index records; counts the
// others as dropped. Returns how many it kept. Runs before any of the
// chunk is written, so a planned survivor found on no board, or an
// appended header that is no post, stops the pack with the headers as the
// last chunk left them.
std::int64_t KeepPlannedSurvivors(HeaderPack& pack, const SurvivorTable& survivors, Carried& carried,
                                  std::int64_t planned_headers, std::int64_t read, std::int32_t headers_written,
                                  std::int64_t n, std::vector<HdrRecord>& chunk, std::vector<IdxRecord>& idx,
                                  std::vector<MsgToIdxRecord>& toidx) {
  std::size_t kept = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    HdrRecord& h = chunk[static_cast<std::size_t>(i)];
    const auto next = static_cast<std::size_t>(headers_written) + kept;
    if (read + i >= planned_headers) {
      if (kept != static_cast<std::size_t>(i)) chunk[kept] = h;
      if (!RewriteCarried(pack, carried, chunk[kept], read + i, static_cast<std::int32_t>(next + 1), idx[kept],
                          toidx[kept])) {
        FailHeadersChanged(pack);
      }
      ++kept;
    } else if (next < survivors.Size() && survivors[next].header == read + i) {
      if (!IsValidBoard(h.Board)) FailHeadersChanged(pack);
      h.NumRecs = survivors[next].count;
      if (kept != static_cast<std::size_t>(i)) chunk[kept] = h;
      RewriteSurvivor(pack, chunk[kept], static_cast<std::int32_t>(next + 1), idx[kept], toidx[kept]);
      ++kept;
    } else {
      CountDropped(pack, h, read + i + 1);
    }
  }
  return static_cast<std::int64_t>(kept);
}

// The user phase's first checkpoint: it goes through as many records as
// the longer user file holds before LASTREAD.BBS is padded.
InPlaceStep UsersStart(const HeaderPack& pack, const InPlaceFilesRecord& files) {
  InPlaceStep start{CheckpointAt(InPlacePhase::kUsers, 0, 0), files};
  if (pack.decisions.renumber) {
    start.body.user_records = std::max(RecordsNow(pack.run, pack.decisions.sharing, names::kUsers, kUserSize),
                                       RecordsNow(pack.run, pack.decisions.sharing, names::kLastRead, kLastReadSize));
  }
  return start;
}

// The end of the header phase in place, every survivor written: the new
// headers and index files are on disk and MSGINFO.BBS is written from the
// counts. The header file is cut after that (CutHeadersInPlace), and the
// user phase's first checkpoint put in force right after: a board that
// posts after the cut finds the packed base whole, and a run that resumes
// before that checkpoint tells by the record the cut starts at whether it
// was made (WasCut).
void CompleteIndexesInPlace(HeaderPack& pack, CheckedFile& hdr_file, CheckedFile& idx_file, CheckedFile& toidx_file,
                            std::int32_t headers_written) {
  hdr_file.Sync(HERE);
  idx_file.Sync(HERE);
  toidx_file.Sync(HERE);
  FinishInfo(pack, headers_written);
  CheckedFile info_file;
  info_file.OpenEmptied(pack.run.Os(), pack.run.MsgFile(names::kMsgInfo), kInfoSize, HERE, pack.decisions.sharing);
  info_file.WriteRecords(&pack.rebuild.info, 1, HERE);
  info_file.Sync(HERE);
  info_file.Close(HERE);
}

void CutHeadersInPlace(HeaderPack& pack, InPlaceProgress& progress, CheckedFile& hdr_file, CheckedFile& idx_file,
                       CheckedFile& toidx_file, std::int64_t written, bool cut, const InPlaceFilesRecord& files) {
  if (!cut) {
    hdr_file.Seek(written, HERE);
    hdr_file.Truncate(HERE);
  }
  hdr_file.Sync(HERE);
  hdr_file.Close(HERE);
  toidx_file.Close(HERE);
  idx_file.Close(HERE);
  InPlaceStep users = UsersStart(pack, files);
  users.files.cut_digest = 0;
  SafePoint(progress, &users, {});
  if (pack.run.settings.log) ReportBoards(pack);
  OutLine();
}

// The header phase's chunks (InPlaceChunks): each reads up to a buffer of
// headers, keeps the survivors and writes them back where the last chunk's
// writes ended, their index records after those of the survivors before.
struct HeaderChunks {
  HeaderPack& pack;
  const SurvivorTable& survivors;
  std::int64_t planned;
  std::int64_t chunk_records;
  std::int64_t save_records;
  CheckedFile& hdr_file;
  CheckedFile& idx_file;
  CheckedFile& toidx_file;
  InPlaceFilesRecord& files;
  InPlaceFileProgress& hdr;
  Carried& carried;
  std::int64_t header_end;
  std::int32_t headers_written;
  std::vector<HdrRecord> chunk;
  std::vector<IdxRecord> idx;
  std::vector<MsgToIdxRecord> toidx;

  InPlaceChunk Prepare(const InPlaceChunks& at) {
    const std::int64_t n = ChunkRecords(chunk_records, save_records, at.read - at.written, header_end - at.read);
    hdr_file.Seek(at.read, HERE);
    if (hdr_file.ReadRecords(chunk.data(), n, HERE) != n) RaiseFailure(err::kReadError, HERE, hdr_file.Path());
    AddRead(hdr, chunk.data(), kHdrSize, at.read, n, planned);
    const std::int64_t records =
        KeepPlannedSurvivors(pack, survivors, carried, planned, at.read, headers_written, n, chunk, idx, toidx);
    return {n, at.written + records};
  }

  std::vector<InPlaceProgress::Piece> Saves(const InPlaceChunks& at, std::int64_t count) {
    return {{InPlaceFile::kHeaders, &hdr_file, kHdrSize, at.read, count}};
  }

  void Write(const InPlaceChunks& at, const InPlaceChunk& c) {
    const std::int64_t records = c.end_write - at.written;
    if (records > 0) {
      hdr_file.Seek(at.written, HERE);
      hdr_file.WriteRecords(chunk.data(), records, HERE);
      idx_file.Seek(headers_written, HERE);
      idx_file.WriteRecords(idx.data(), records, HERE);
      toidx_file.Seek(headers_written, HERE);
      toidx_file.WriteRecords(toidx.data(), records, HERE);
    }
    AddWritten(hdr, chunk.data(), kHdrSize, records);
    headers_written += static_cast<std::int32_t>(records);
  }

  // The index files are not flushed per chunk: a later run makes them
  // again from the headers already rewritten.
  void Flush() { hdr_file.SyncData(HERE); }
  std::vector<CheckedFile*> Files() { return {&hdr_file}; }

  InPlaceStep Done(const InPlaceChunks& at) {
    files.header_end = header_end;
    ScreenFigure("  " + std::to_string(at.read * 100 / std::max<std::int64_t>(header_end, 1)) + "%");
    return {CheckpointAt(InPlacePhase::kHeaders, at.read, at.written, headers_written, &pack.rebuild), files};
  }
};

// Headers move towards the start of the file as the text did: a chunk's
// survivors are rewritten and written back no later than where they were
// read, and where they land on headers of the chunk itself those are saved
// in the progress record first; chunks share a safe point as the text's do
// (InPlaceRun). The survivors are the scan's, as the plan
// lists them; the index files grow by a chunk at a time and MSGINFO.BBS is
// written at the end.
void RebuildInPlace(HeaderPack& pack, InPlaceProgress& progress) {
  const std::int64_t planned = progress.Plan().header_records;
  const InPlaceCheckpointRecord start = progress.Now();
  RestoreCounts(start, pack.rebuild);
  InPlaceFilesRecord files = progress.NowFiles();
  const std::int64_t header_end = std::max(files.header_end.Get(), planned);
  // Records older than version 3 do not say where the board's additions
  // lie: the header phase keeps to the plan's headers.
  const bool carries = progress.Version() >= 3;
  CheckedFile hdr_file;
  CheckedFile idx_file;
  CheckedFile toidx_file;
  hdr_file.OpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgHdr), kHdrSize, HERE, pack.decisions.sharing);
  // Resumed with every header rewritten and the file perhaps cut: the
  // index files and MSGINFO.BBS were complete before the cut, and what
  // the board posted since is on the packed base.
  if (carries && start.read == header_end && WasCut(hdr_file, start.written, files.cut_digest.Get())) {
    hdr_file.Close(HERE);
    files.cut_digest = 0;
    const InPlaceStep users = UsersStart(pack, files);
    SafePoint(progress, &users, {});
    return;
  }
  Carried carried;
  carried.text = PostedTextOf(pack, progress);

  // Every read fills the chunk itself: a read-ahead would only take memory.
  hdr_file.ReadDirectly();
  progress.RestoreRedo([&](InPlaceFile) -> CheckedFile& { return hdr_file; }, HERE);
  idx_file.OpenEmptied(pack.run.Os(), pack.run.MsgFile(names::kMsgIdx), kIdxSize, HERE, pack.decisions.sharing);
  toidx_file.OpenEmptied(pack.run.Os(), pack.run.MsgFile(names::kMsgToIdx), kToIdxSize, HERE, pack.decisions.sharing);
  RebuildIndexesUpTo(hdr_file, idx_file, toidx_file, start.headers_written);
  // From here each record is written once, front to back.
  hdr_file.WriteBehind(platform::WriteBack::kEachWrite);
  idx_file.WriteBehind(platform::WriteBack::kEachWrite);
  toidx_file.WriteBehind(platform::WriteBack::kEachWrite);

  const std::int64_t chunk_records = kInPlaceChunkBytes / static_cast<std::int64_t>(kHdrSize);
  const auto buffer = static_cast<std::size_t>(chunk_records);
  HeaderChunks phase{pack,
                     pack.survivors,
                     planned,
                     chunk_records,
                     SaveCapacity(progress, kHdrSize),
                     hdr_file,
                     idx_file,
                     toidx_file,
                     files,
                     files.file[static_cast<int>(BaseFile::kHeaders)],
                     carried,
                     header_end,
                     start.headers_written,
                     std::vector<HdrRecord>(buffer),
                     std::vector<IdxRecord>(buffer),
                     std::vector<MsgToIdxRecord>(buffer)};
  Out(std::string(kBullet) + "Re-Building - MSGHDR.BBS, MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS");
  InPlaceChunks chunks(progress, InPlaceSaves::kShareRuns, phase.save_records);
  for (;;) {
    chunks.Run(phase, phase.header_end);
    // Headers the board appended meanwhile are carried over too.
    const std::int64_t now = carries ? hdr_file.Remeasure(HERE) : phase.header_end;
    if (now > phase.header_end) {
      phase.header_end = now;
      carried.text = PostedTextOf(pack, progress);
      // As in the text phase: the next checkpoint knows the new end and
      // foresees no cut.
      files.header_end = phase.header_end;
      files.cut_digest = 0;
      chunks.Amend({chunks.Step().body, files});
      continue;
    }
    // Every survivor is in place.
    InPlaceStep& done = chunks.Step();
    bool changed = chunks.Pending();
    if (carries) {
      done.files.cut_digest = CutDigest(hdr_file, chunks.written);
      changed = changed || done.files.cut_digest.Get() != progress.NowFiles().cut_digest.Get();
    }
    if (changed) {
      chunks.Commit(phase, done);
    } else {
      chunks.FlushRun(phase);
    }
    CompleteIndexesInPlace(pack, hdr_file, idx_file, toidx_file, phase.headers_written);
    // Measured once more as the file is cut: a post since is carried over
    // first, from a checkpoint that no longer stands before a cut.
    hdr_file.Seek(chunks.written, HERE);
    if (carries && !hdr_file.TruncateUnlessGrown(phase.header_end, HERE)) {
      phase.header_end = hdr_file.Length(HERE);
      carried.text = PostedTextOf(pack, progress);
      InPlaceStep reopened = chunks.Step();
      reopened.files.header_end = phase.header_end;
      reopened.files.cut_digest = 0;
      chunks.Reopen(reopened);
      continue;
    }
    break;
  }
  OutLine("      ");
  CutHeadersInPlace(pack, progress, hdr_file, idx_file, toidx_file, chunks.written, carries, chunks.Step().files);
}

}  // namespace

RebuildCounts RebuildHeaders(const PackRun& pack, const SurvivorTable& survivors) {
  HeaderPack header_pack(pack, survivors);
  RebuildHeadersFromBase(header_pack);
  return header_pack.rebuild;
}

RebuildCounts RebuildHeadersInPlace(const PackRun& pack, InPlaceProgress& progress) {
  HeaderPack header_pack(pack, progress.Plan().survivors);
  RebuildInPlace(header_pack, progress);
  return header_pack.rebuild;
}

void BoardReport(const PackRun& pack, const RebuildCounts& counts, const std::function<void(const std::string&)>& put) {
  const std::array<std::uint32_t, kBoardCount + 2>& dropped = counts.dropped_per_board;
  const std::string rule = std::string(kBullet) + std::string(55, '-');
  put(std::string(kBullet) + "Board Name                           Deleted     Now");
  put(rule);
  CheckedFile cfg_file;
  for (int b = 1; b <= kBoardCount; ++b) {
    if (dropped[static_cast<std::size_t>(b)] == 0) continue;
    if (!cfg_file.IsOpen())
      cfg_file.OpenExisting(pack.run.Os(), pack.run.SysFile(names::kMsgCfg), kBoardSize, HERE, pack.decisions.sharing);
    BoardRecord board{};
    cfg_file.Seek(b - 1, HERE);
    const bool found = cfg_file.ReadRecords(&board, 1, HERE) == 1;
    const std::string_view name = found ? board.Name.View() : std::string_view();
    put(BoardReportLine(name, dropped[static_cast<std::size_t>(b)]) +
        std::to_string(counts.info.ActiveMsgs[b - 1].Get()));
  }
  if (cfg_file.IsOpen()) cfg_file.Close(HERE);
  put(rule);
  if (dropped[kInvalidBoards] > 0) {
    put(std::string(kBullet) +
        "Messages deleted in invalid areas = " + std::to_string(static_cast<std::int32_t>(dropped[kInvalidBoards])));
  }
}

std::int64_t HeaderRebuildLogLines(const std::array<std::uint32_t, kBoardCount + 2>& dropped_per_board) {
  const std::uint32_t invalid = dropped_per_board[kInvalidBoards];
  // The heading, the rule under it, the rule at the end and the line of
  // the invalid boards' count.
  std::int64_t lines = 3 + (invalid > 0 ? 1 : 0) + 2 * static_cast<std::int64_t>(invalid);
  for (int b = 1; b <= kBoardCount; ++b) {
    if (dropped_per_board[static_cast<std::size_t>(b)] > 0) ++lines;
  }
  return lines;
}

}  // namespace drovane
