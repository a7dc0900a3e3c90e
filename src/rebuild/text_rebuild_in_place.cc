#include <algorithm>
#include <string>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/text_block.h"
#include "rebuild/text_rebuild.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kTextRebuildInPlace;

}  // namespace

// Survivors move towards the start of the file: a chunk writes at most as
// many records as it read, at a place no later than where it read them, so
// the file never grows (no disk space is needed). Where a chunk's writes
// land on records of the chunk itself, those are saved in the progress
// record first, so that the chunk can be done again from its checkpoint.
// A chunk is as long as what a safe point saves (SaveCapacity) and the
// gap already opened allow; chunks whose writes land within what their
// safe point had read or saved share it (InPlaceRun).
void Rebuild_msgtxt_writeinplace(PackRun& pack, InPlaceProgress& progress) {
  const LargeBitSet& kept_text = pack.scan.kept_text;
  const std::uint32_t kept_records = pack.scan.kept_text_records;
  const std::int64_t text_records = progress.Plan().text_records;
  const std::int64_t chunk_records = kInPlaceChunkBytes / static_cast<std::int64_t>(kTxtSize);
  const std::int64_t save_records = SaveCapacity(progress, kTxtSize);
  std::vector<MsgTxtRecord> chunk(static_cast<std::size_t>(chunk_records));

  CheckedFile Txt;
  Txt.OpenExisting(pack.run.MsgFile(names::kMsgTxt), kTxtSize, HERE, pack.sharing);
  // Every read fills the chunk itself: a read-ahead would only take memory.
  Txt.ReadDirectly();
  progress.RestoreRedo([&](InPlaceFile) -> CheckedFile& { return Txt; }, HERE);
  // Each record is written once, front to back.
  Txt.WriteBehind();

  Out(std::string(kBullet) + "Re-Building - MSGTXT.BBS");
  std::int64_t read = progress.Now().read;        // next record to read
  std::int64_t written = progress.Now().written;  // where the next survivor goes
  InPlaceCheckpointRecord done{};
  bool chunk_done = false;
  InPlaceRun run;
  while (read < text_records) {
    const std::int64_t n = ChunkRecords(chunk_records, save_records, read - written, text_records - read);
    Txt.Seek(read, HERE);
    // The file shrank under us: going on would cut records never read.
    if (Txt.ReadRecords(chunk.data(), n, HERE) != n) RaiseFailure(err::kReadError, HERE, Txt.Path());
    // Survivors that are already where they belong need no write.
    std::int64_t unmoved = 0;
    if (written == read) {
      while (unmoved < n && kept_text.BitIsSet(read + unmoved)) ++unmoved;
    }
    const std::int64_t kept = CompactTextBlock(chunk.data(), n, read, kept_text);
    const std::int64_t first_write = written + unmoved;
    const std::int64_t end_write = written + kept;
    if (!run.Takes(end_write)) {
      if (run.open) Txt.SyncData(HERE);
      const std::int64_t save = run.Begin(read, read - written, save_records, text_records - read, end_write - read);
      std::vector<InPlaceProgress::Piece> redo;
      if (save > 0) redo.push_back({InPlaceFile::kText, &Txt, kTxtSize, read, save});
      SafePoint(pack, progress, chunk_done ? &done : nullptr, redo);
    }
    if (end_write > first_write) {
      Txt.Seek(first_write, HERE);
      Txt.WriteRecords(chunk.data() + unmoved, end_write - first_write, HERE);
    }
    read += n;
    written = end_write;
    done = CheckpointAt(InPlacePhase::kText, read, written);
    chunk_done = true;
    ScreenFigure(TextProgressFigure(written, kept_records));
  }
  if (run.open) Txt.SyncData(HERE);
  OutLine("       ");

  // Everything is moved: what lies behind it, old text and any trailing
  // partial record, goes. The compacted text is on disk before the headers
  // are rewritten to point into it.
  // A file without a whole record is left as it is.
  if (chunk_done) SafePoint(pack, progress, &done, {});
  if (text_records > 0) {
    Txt.Seek(written, HERE);
    Txt.Truncate(HERE);
    Txt.Sync(HERE);
  }
  // The header phase puts its first checkpoint in force with its first
  // safe point: until then the one above finishes the text again, cut and
  // all, and the header phase begins afresh.
  Txt.Close(HERE);
  Out(std::string(kBullet) + "Mapping (memory)");
  ScreenText("\r");
  pack.scan.kept_text.Done();
}

}  // namespace drovane
