#include <algorithm>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "rebuild/in_place_base.h"
#include "rebuild/in_place_chunks.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/text_block.h"
#include "rebuild/text_rebuild.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuildInPlace;

// The text phase's chunks (InPlaceChunks): each reads up to a buffer of
// records and moves its survivors to where the last chunk's writes ended.
struct TextChunks {
  const LargeBitSet& kept_text;
  std::int64_t kept_records;
  std::int64_t planned;
  std::int64_t chunk_records;
  std::int64_t save_records;
  CheckedFile& txt_file;
  InPlaceFilesRecord& files;
  InPlaceFileProgress& text;
  std::int64_t text_end;
  std::vector<MsgTxtRecord> chunk;
  std::int64_t unmoved = 0;  // survivors of the chunk already where they belong

  InPlaceChunk Prepare(const InPlaceChunks& at) {
    const std::int64_t n = ChunkRecords(chunk_records, save_records, at.read - at.written, text_end - at.read);
    txt_file.Seek(at.read, HERE);
    // The file shrank under us: going on would cut records never read.
    if (txt_file.ReadRecords(chunk.data(), n, HERE) != n) RaiseFailure(err::kReadError, HERE, txt_file.Path());
    AddRead(text, chunk.data(), kTxtSize, at.read, n, planned);
    // Survivors that are already where they belong need no write.
    unmoved = 0;
    if (at.written == at.read) {
      while (unmoved < n && (at.read + unmoved >= planned || kept_text.BitIsSet(at.read + unmoved))) ++unmoved;
    }
    const std::int64_t kept = CompactTextBlock(chunk.data(), n, at.read, kept_text, planned);
    return {n, at.written + kept};
  }

  std::vector<InPlaceProgress::Piece> Saves(const InPlaceChunks& at, std::int64_t count) {
    return {{InPlaceFile::kText, &txt_file, kTxtSize, at.read, count}};
  }

  void Write(const InPlaceChunks& at, const InPlaceChunk& c) {
    const std::int64_t first_write = at.written + unmoved;
    if (c.end_write > first_write) {
      txt_file.Seek(first_write, HERE);
      txt_file.WriteRecords(chunk.data() + unmoved, c.end_write - first_write, HERE);
    }
    AddWritten(text, chunk.data(), kTxtSize, c.end_write - at.written);
  }

  void Flush() { txt_file.SyncData(HERE); }
  std::vector<CheckedFile*> Files() { return {&txt_file}; }

  InPlaceStep Done(const InPlaceChunks& at) {
    files.text_end = text_end;
    ScreenFigure(TextProgressFigure(at.written, kept_records));
    return {CheckpointAt(InPlacePhase::kText, at.read, at.written), files};
  }
};

}  // namespace

// Survivors move towards the start of the file: a chunk writes at most as
// many records as it read, at a place no later than where it read them, so
// the file never grows (no disk space is needed). Where a chunk's writes
// land on records of the chunk itself, those are saved in the progress
// record first, so that the chunk can be done again from its checkpoint.
// A chunk is as long as what a safe point saves (SaveCapacity) and the
// gap already opened allow; chunks whose writes land within what their
// safe point had read or saved share it (InPlaceRun).
//
// Text records the board appended after those of the plan are kept and
// move with the rest; the file is measured again when all are moved, and
// the header phase learns from `header_mark` which headers' text moved.
void CompactTextInPlace(const PackRun& pack, LargeBitSet& kept_text, InPlaceProgress& progress) {
  const std::int64_t planned = progress.Plan().text_records;
  InPlaceFilesRecord files = progress.NowFiles();

  CheckedFile txt_file;
  txt_file.OpenExisting(pack.run.Os(), pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.decisions.sharing);
  // Every read fills the chunk itself: a read-ahead would only take memory.
  txt_file.ReadDirectly();
  progress.RestoreRedo([&](InPlaceFile) -> CheckedFile& { return txt_file; }, HERE);
  // Each record is written once, front to back.
  txt_file.WriteBehind(platform::WriteBack::kEachWrite);

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  const std::int64_t chunk_records = kInPlaceChunkBytes / static_cast<std::int64_t>(kTxtSize);
  TextChunks phase{kept_text,
                   progress.Plan().survivors.TextRecords(),
                   planned,
                   chunk_records,
                   SaveCapacity(progress, kTxtSize),
                   txt_file,
                   files,
                   files.file[static_cast<int>(BaseFile::kText)],
                   std::max(files.text_end.Get(), planned),
                   std::vector<MsgTxtRecord>(static_cast<std::size_t>(chunk_records))};
  InPlaceChunks chunks(progress, InPlaceSaves::kShareRuns, phase.save_records);
  std::int64_t& text_end = phase.text_end;
  // Records older than version 3 do not say where the board's additions
  // lie: the text phase keeps to the plan's records.
  const bool carries = progress.Version() >= 3;
  // Resumed with every record moved and the text perhaps cut: a post the
  // board made since lies after the cut if it was made.
  const bool cut = carries && chunks.read == text_end && WasCut(txt_file, chunks.written, files.cut_digest.Get());
  while (!cut) {
    chunks.Run(phase, text_end);
    // What the board appended meanwhile moves too; the headers there now
    // are those whose text moved.
    const std::int64_t header_mark = RecordsNow(pack.run, pack.decisions.sharing, names::kMsgHdr, kHdrSize);
    const std::int64_t now = carries ? txt_file.Remeasure(HERE) : text_end;
    if (now > text_end) {
      text_end = now;
      // The chunks that move what was appended save records past the end
      // the checkpoint in force knows, and overwrite the record by which a
      // checkpoint that foresaw the cut (one a resumed run starts from)
      // would take it for made.
      files.text_end = text_end;
      files.cut_digest = 0;
      chunks.Amend({chunks.Step().body, files});
      continue;
    }
    files.text_end = text_end;
    files.header_mark = std::max(header_mark, progress.Plan().header_records);
    if (carries) files.cut_digest = CutDigest(txt_file, chunks.written);
    const InPlaceStep done{CheckpointAt(InPlacePhase::kText, chunks.read, chunks.written), files};
    // Everything is moved: what lies behind it, old text and any trailing
    // partial record, goes. The compacted text is on disk before the
    // headers are rewritten to point into it, and the header phase's first
    // checkpoint says it was cut: from then on the board may post after it.
    chunks.Commit(phase, done);
    // Measured once more as the file is cut: a post since the checkpoint
    // moves first, from a checkpoint that no longer stands before a cut.
    txt_file.Seek(chunks.written, HERE);
    // A file without a whole record is left as it is.
    if (carries && text_end > 0 && !txt_file.TruncateUnlessGrown(text_end, HERE)) {
      text_end = txt_file.Length(HERE);
      files.text_end = text_end;
      files.cut_digest = 0;
      chunks.Reopen({done.body, files});
      continue;
    }
    if (!carries && text_end > 0) txt_file.Truncate(HERE);
    if (text_end > 0) txt_file.Sync(HERE);
    break;
  }
  OutLine("       ");
  txt_file.Close(HERE);
  InPlaceStep headers{CheckpointAt(InPlacePhase::kHeaders, 0, 0), progress.NowFiles()};
  if (!cut) headers.files = files;
  headers.files.cut_digest = 0;
  SafePoint(progress, &headers, {});
  Out(std::string(kBullet) + "Mapping (memory)");
  ScreenText("\r");
  kept_text.Done();
}

}  // namespace drovane
