// The chunk loop of a write-in-place phase and the safe points between its
// chunks, written once for the three phases.
#pragma once

#include <cstdint>
#include <vector>

#include "rebuild/in_place_progress.h"
#include "run/checked_file.h"

namespace drovane {

// Which records a safe point saves for the chunks after it, and so which
// chunks need one.
enum class InPlaceSaves {
  // A compaction: chunks share a safe point while their writes land on
  // records read or saved when it was made (InPlaceRun); the run's writes
  // are flushed just before the next safe point.
  kShareRuns,
  // A translation, which done twice would move a pointer twice: every chunk
  // has a safe point of its own that saves all it rewrites, and flushes its
  // writes as soon as they are made.
  kEveryChunk,
};

// What a phase tells of the chunk at hand before it writes anything.
struct InPlaceChunk {
  std::int64_t records = 0;    // read from the loop's `read` on
  std::int64_t end_write = 0;  // its writes end before this record: the next `written`
};

// Where a phase stands between chunks (`read`, `written`) and the
// checkpoint its next safe point puts in force. Every phase starts from the
// checkpoint in force, which the phase before it (or the beginning of the
// record) put there: the first safe point of a phase saves records but
// puts no new checkpoint in force.
//
// A phase is a class with these operations, called in this order per chunk:
//   InPlaceChunk Prepare(const InPlaceChunks&)  sizes the chunk at `read`
//       (a compaction reads and compacts it here: where its writes end
//       tells whether it joins the run);
//   std::vector<InPlaceProgress::Piece> Saves(const InPlaceChunks&,
//       std::int64_t count)  the records from `read` on that the safe
//       point saves, `count` of each file's or, past its end, fewer (asked
//       only for a count above 0);
//   void Write(const InPlaceChunks&, const InPlaceChunk&)  the chunk's
//       writes, `read` and `written` still where the chunk starts;
//   void Flush()  makes the writes so far durable (kShareRuns: those of
//       the run, before the next safe point; kEveryChunk: the chunk's,
//       right after them), for a record older than version 4;
//   std::vector<CheckedFile*> Files()  the files the chunks write, which a
//       record of version 4 flushes with the next safe point instead;
//   InPlaceStep Done(const InPlaceChunks&)  the checkpoint after the chunk,
//       `read` and `written` moved on.
class InPlaceChunks {
 public:
  // `save_records`: what a safe point of a compaction saves at most
  // (SaveCapacity); kEveryChunk saves the chunk whatever its size.
  InPlaceChunks(InPlaceProgress& progress, InPlaceSaves saves, std::int64_t save_records)
      : read(progress.Now().read),
        written(progress.Now().written),
        progress_(progress),
        saves_(saves),
        save_records_(save_records),
        sealed_(progress.Version() >= 4),
        step_{progress.Now(), progress.NowFiles()} {}

  std::int64_t read;     // the next record to read
  std::int64_t written;  // where the next record kept goes

  // The chunks from `read` up to `end`.
  template <class Phase>
  void Run(Phase& phase, std::int64_t end) {
    while (read < end) {
      const InPlaceChunk chunk = phase.Prepare(*this);
      if (saves_ == InPlaceSaves::kEveryChunk || !run_.Takes(chunk.end_write)) {
        std::int64_t save = chunk.records;
        if (!sealed_) FlushRun(phase);
        if (saves_ == InPlaceSaves::kShareRuns) {
          save = run_.Begin(read, read - written, save_records_, end - read, chunk.end_write - read);
        }
        std::vector<InPlaceProgress::Piece> redo;
        if (save > 0) redo = phase.Saves(*this, save);
        Seal(phase, pending_ ? &step_ : nullptr, redo);
      }
      phase.Write(*this, chunk);
      unflushed_ = true;
      if (saves_ == InPlaceSaves::kEveryChunk && !sealed_) FlushRun(phase);
      read += chunk.records;
      written = chunk.end_write;
      step_ = phase.Done(*this);
      pending_ = true;
    }
  }

  // Flushes the writes of the chunks since the last flush, if any.
  template <class Phase>
  void FlushRun(Phase& phase) {
    if (unflushed_) phase.Flush();
    unflushed_ = false;
  }

  // The checkpoint the next safe point puts in force, as the last chunk
  // left it; a phase's end amends it.
  InPlaceStep& Step() { return step_; }
  // Whether Step() is to go in force at the next safe point: a chunk was
  // done, or the file grew, since it last went in force.
  bool Pending() const { return pending_; }
  // The file grew: `step` says how far the phase now goes, and is to go in
  // force at the next safe point, as the records a chunk saves from here on
  // lie past the end the checkpoint in force knows.
  void Amend(const InPlaceStep& step) {
    step_ = step;
    pending_ = true;
  }
  // The same after a cut found the file grown, the run's writes flushed:
  // the next chunk makes a safe point whatever it writes, as the
  // checkpoint in force, which foresaw the cut, no longer stands.
  void Reopen(const InPlaceStep& step) {
    Amend(step);
    run_.open = false;
  }
  // A safe point that saves nothing and puts `step` in force, the writes
  // of the chunks before it flushed first or, in a record of version 4,
  // with it.
  template <class Phase>
  void Commit(Phase& phase, const InPlaceStep& step) {
    step_ = step;
    if (!sealed_) FlushRun(phase);
    Seal(phase, &step_, {});
    pending_ = false;
  }

 private:
  InPlaceProgress& progress_;
  const InPlaceSaves saves_;
  const std::int64_t save_records_;
  const bool sealed_;  // the record is of version 4
  // A safe point; in a record of version 4 it also flushes what the chunks
  // wrote since the last one.
  template <class Phase>
  void Seal(Phase& phase, const InPlaceStep* next, const std::vector<InPlaceProgress::Piece>& redo) {
    std::vector<CheckedFile*> data;
    if (sealed_ && unflushed_) data = phase.Files();
    SafePoint(progress_, next, redo, data);
    if (sealed_) unflushed_ = false;
  }

  InPlaceStep step_;
  bool pending_ = false;
  bool unflushed_ = false;  // the chunks wrote since the last flush
  InPlaceRun run_;
};

}  // namespace drovane
