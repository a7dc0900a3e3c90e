#include "check/base_checks.h"

#include <array>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace drovane::check {

namespace {

using std::to_string;

constexpr std::int64_t kMaxHeaders = 32767;

// Number -> first header record holding it; numbers below 1 are never valid.
constexpr std::size_t kNumberSlots = 32768;

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string MessageOf(const HdrRecord& h) { return "message " + to_string(h.MsgNum.Get()); }

// Both ends are inclusive: start 10 with count 3 reads "records 10 to 12".
std::string RangeText(std::int64_t start, std::int64_t count) {
  return count == 1 ? "record " + to_string(start)
                    : "records " + to_string(start) + " to " + to_string(start + count - 1);
}

class Checker {
 public:
  // Keeps a reference, so the base must outlive the checker. A slot of -1 means that no header has
  // that number.
  explicit Checker(const LoadedBase& base) : base_(base), first_with_number_(kNumberSlots, -1) {}

  std::vector<Problem> Run() {
    // An unfinished pack first: what it has not yet done explains what
    // follows.
    CheckJournal();
    CheckShapes();
    CheckHeaders();
    CheckIndex();
    CheckNames();
    CheckInfo();
    CheckLastRead();
    return std::move(problems_);
  }

 private:
  // A record of -1 stands for the file as a whole; ProblemLine then leaves the record number out.
  void Add(const std::string& file, std::int64_t record, const char* kind, std::string text) {
    problems_.push_back(Problem{file, record, kind, std::move(text)});
  }

  void CheckShape(const FileShape& shape) {
    if (shape.extra_bytes == 0) return;
    Add(shape.name, -1, "partial-record",
        to_string(shape.extra_bytes) + " bytes after the last whole record (records of " +
            to_string(shape.record_size) + " bytes)");
  }

  void CheckShapes() {
    for (const FileShape& shape : base_.base_files) CheckShape(shape);
    // LASTREAD.BBS and USERS.BBS may be absent from the loaded base and are then passed over
    // without a problem.
    if (base_.lastread) CheckShape(*base_.lastread);
    if (base_.users) CheckShape(*base_.users);
  }

  void CheckJournal() {
    if (base_.journal_pending) {
      Add(names::kJournal, -1, kJournalPendingKind,
          "a replacement of the base files was interrupted; the next drovane run completes it");
    }
    switch (base_.in_place_record) {
      case InPlaceRecordState::kNone:
        break;
      case InPlaceRecordState::kNotBegun:
        Add(kInPlaceProgressName, -1, "in-place-not-begun",
            "a write-in-place pack stopped before it began: the next pack starts over");
        break;
      case InPlaceRecordState::kInterrupted:
        Add(kInPlaceProgressName, -1, kInPlacePendingKind, "run drovane -P or -I to finish it");
        break;
      case InPlaceRecordState::kDamaged:
        Add(kInPlaceProgressName, -1, "in-place-damaged",
            "damaged: the interrupted pack cannot be finished; restore the base from a copy");
        break;
    }
    switch (base_.restore_record) {
      case RestoreRecordState::kNone:
        break;
      case RestoreRecordState::kNotBegun:
        Add(names::kRestoreRecord, -1, "restore-not-begun",
            "a restore stopped before its first append; the next run of drovane or drovane-restore removes it");
        break;
      case RestoreRecordState::kInterrupted:
        Add(names::kRestoreRecord, -1, kRestorePendingKind,
            base_.restore_posted_since
                ? "a restore was interrupted and the board posted since; the next run of drovane or "
                  "drovane-restore rolls it back and keeps the posts"
                : "a restore was interrupted; the next run of drovane or drovane-restore rolls it back");
        break;
    }
  }

  void CheckHeaders() {
    const auto count = static_cast<std::int64_t>(base_.headers.size());
    if (count > kMaxHeaders) {
      Add(names::kMsgHdr, -1, "too-many-headers",
          to_string(count) + " headers, the limit is " + to_string(kMaxHeaders));
    }
    // Every number present, deleted headers included: a link to a message
    // marked deleted still finds it until the next pack.
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int16_t n = base_.headers[static_cast<std::size_t>(k)].MsgNum.Get();
      // The first holder keeps the slot, so later ones can be recognised as repeats. A 16-bit
      // number is at most 32767, the last slot of the table, and the test for 1 keeps negative
      // numbers from being used as an index.
      if (n >= 1 && first_with_number_[static_cast<std::size_t>(n)] < 0)
        first_with_number_[static_cast<std::size_t>(n)] = k;
    }
    // The table must be complete before this pass, because a link may point to a header further on
    // in the file.
    for (std::int64_t k = 0; k < count; ++k) {
      const HdrRecord& h = base_.headers[static_cast<std::size_t>(k)];
      CheckNumber(k, h);
      CheckDeadMark(k, h);
      if (!h.IsLive()) continue;
      CheckTextRange(k, h);
      CheckLink(k, h, h.ReplyTo.Get(), "reply-missing", "replies to");
      CheckLink(k, h, h.SeeAlsoNum.Get(), "see-also-missing", "refers (see also) to");
    }
  }

  // Numbers rise strictly through the header file: drovane takes the last
  // one as the highest, and the board looks messages up by number.
  void CheckNumber(std::int64_t k, const HdrRecord& h) {
    // A header gets at most one of the three problems. Numbers 5, 9, 7, 9 give number-order for
    // record 2 and number-repeated, naming record 1, for record 3.
    const std::int16_t n = h.MsgNum.Get();
    if (n < 1) {
      Add(names::kMsgHdr, k, "number-invalid", MessageOf(h) + ": numbers run from 1 to 32767");
    } else if (const std::int64_t first = first_with_number_[static_cast<std::size_t>(n)]; first != k) {
      Add(names::kMsgHdr, k, "number-repeated", MessageOf(h) + " repeats the number of record " + to_string(first));
    } else if (k > 0) {
      const std::int16_t previous = base_.headers[static_cast<std::size_t>(k - 1)].MsgNum.Get();
      // Equal numbers do not get here, as the later one is a repeat. The comparison is with the
      // record just before: in 5, 9, 7, 8 the 7 is reported and the 8 is not.
      if (n < previous) {
        Add(names::kMsgHdr, k, "number-order",
            MessageOf(h) + " follows message " + to_string(previous) + ": numbers must rise");
      }
    }
  }

  // A header a pack drops for its own fields ought to carry the mark: the
  // board software shows what is not marked.
  void CheckDeadMark(std::int64_t k, const HdrRecord& h) {
    if (h.IsDeleted()) return;
    if (!IsValidBoard(h.Board)) {
      Add(names::kMsgHdr, k, "invalid-board",
          MessageOf(h) + " is on board " + to_string(h.Board) + ", outside 1 to 200, and not marked deleted");
    }
    if (h.NumRecs.Get() < 1) {
      Add(names::kMsgHdr, k, "no-text",
          MessageOf(h) + " has " + to_string(h.NumRecs.Get()) + " text records and is not marked deleted");
    }
  }

  // Text inside MSGTXT.BBS, and no record claimed by two live messages. As
  // in a pack, the earlier header keeps a shared record and the later one is
  // the problem; a header that loses is not counted against later ones.
  void CheckTextRange(std::int64_t k, const HdrRecord& h) {
    const std::int64_t start = h.StartRec.Get();
    const std::int64_t recs = h.NumRecs.Get();
    const std::int64_t end = start + recs;
    // A range past the end of the file still goes through the overlap test, so one header can have
    // both text problems.
    if (end > base_.text_records) {
      Add(names::kMsgHdr, k, "text-outside",
          MessageOf(h) + "'s text (" + RangeText(start, recs) + ") lies outside MSGTXT.BBS (" +
              to_string(base_.text_records) + " records)");
    }
    // The kept ranges are disjoint, so two neighbours decide: the last that begins at or before
    // start and the first that begins after it. With records 10 to 14 kept (end 15), a text at 12
    // clashes by the first test, 6 records from 5 (end 11) clash by the second, and a text at 15
    // does not clash with it.
    auto next = kept_.upper_bound(start);
    const KeptRange* clash = nullptr;
    if (next != kept_.begin() && std::prev(next)->second.end > start) clash = &std::prev(next)->second;
    if (clash == nullptr && next != kept_.end() && next->first < end) clash = &next->second;
    if (clash != nullptr) {
      const HdrRecord& other = base_.headers[static_cast<std::size_t>(clash->header)];
      Add(names::kMsgHdr, k, "text-overlap",
          MessageOf(h) + "'s text (" + RangeText(start, recs) + ") overlaps that of " + MessageOf(other) + " (record " +
              to_string(clash->header) + ")");
      // The losing range is not stored, which keeps the map disjoint; the two-neighbour test
      // depends on that.
      return;
    }
    kept_.emplace(start, KeptRange{end, k});
  }

  void CheckLink(std::int64_t k, const HdrRecord& h, std::int16_t target, const char* kind, const char* verb) {
    if (target == 0) return;
    // A negative target must not reach the table as an index; it falls through and is reported as
    // missing.
    if (target > 0 && first_with_number_[static_cast<std::size_t>(target)] >= 0) return;
    Add(names::kMsgHdr, k, kind,
        MessageOf(h) + " " + verb + " message " + to_string(target) + ", which is not in the base");
  }

  // Record k of MSGIDX.BBS and of MSGTOIDX.BBS belongs to header k.
  void CheckIndex() {
    const auto& index = base_.index;
    const auto& headers = base_.headers;
    if (index.size() != headers.size()) {
      Add(names::kMsgIdx, -1, "index-count",
          to_string(index.size()) + " records for " + to_string(headers.size()) + " headers");
    }
    // Compares the records both files have, so a difference in length stays one problem. With 3
    // index records for 5 headers, records 0 to 2 are compared and index-count covers the rest.
    for (std::size_t k = 0; k < index.size() && k < headers.size(); ++k) {
      const IdxRecord& i = index[k];
      const HdrRecord& h = headers[k];
      if (i.MsgNum.Get() == h.MsgNum.Get() && i.Board == h.Board) continue;
      Add(names::kMsgIdx, static_cast<std::int64_t>(k), "index-record",
          "message " + to_string(i.MsgNum.Get()) + " on board " + to_string(i.Board) + ", but header " + to_string(k) +
              " is " + MessageOf(h) + " on board " + to_string(h.Board));
    }
  }

  void CheckNames() {
    const auto& names_file = base_.names;
    const auto& headers = base_.headers;
    if (names_file.size() != headers.size()) {
      Add(names::kMsgToIdx, -1, "name-count",
          to_string(names_file.size()) + " records for " + to_string(headers.size()) + " headers");
    }
    for (std::size_t k = 0; k < names_file.size() && k < headers.size(); ++k) {
      const HdrRecord& h = headers[k];
      const std::string_view expected = h.IndexedName();
      if (names_file[k].View() == expected) continue;
      Add(names::kMsgToIdx, static_cast<std::int64_t>(k), "name-record",
          Quote(names_file[k].View()) + ", but header " + to_string(k) + " (" + MessageOf(h) + ") gives " +
              Quote(expected));
    }
  }

  // The counts of MSGINFO.BBS, read two ways: every header counted, as the
  // index rebuild writes them, or only the live messages (not deleted, on a
  // board, with text), as the board keeps them between packs. After a pack
  // the two agree. Each field is sound when it matches either reading.
  struct Counts {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::int64_t total = 0;
    std::array<std::int64_t, kBoardCount> per_board{};
  };

  Counts AllHeaders() const {
    Counts c;
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    for (const HdrRecord& h : base_.headers) {
      ++c.total;
      if (IsValidBoard(h.Board)) ++c.per_board[h.Board - 1];
      // Numbers are compared unsigned, so -1 counts as 65535 and becomes the highest; the cast
      // after the loop turns it back into -1. In low and high, 0 stands for no number yet.
      const auto m = static_cast<std::uint16_t>(h.MsgNum.Get());
      if (low == 0) low = m;
      if (m < low) low = m;
      if (high == 0) high = m;
      if (m > high) high = m;
    }
    c.low = static_cast<std::int16_t>(low);
    c.high = static_cast<std::int16_t>(high);
    return c;
  }

  Counts LiveMessages() const {
    Counts c;
    std::uint16_t low = 0;
    std::uint16_t high = 0;
    for (const HdrRecord& h : base_.headers) {
      if (!h.IsLive()) continue;
      ++c.total;
      if (IsValidBoard(h.Board)) ++c.per_board[h.Board - 1];
      const auto m = static_cast<std::uint16_t>(h.MsgNum.Get());
      if (low == 0 || low > m) low = m;
      if (high == 0 || high < m) high = m;
    }
    c.low = static_cast<std::int16_t>(low);
    c.high = static_cast<std::int16_t>(high);
    return c;
  }

  void CheckCount(const char* field, std::int64_t stored, std::int64_t all, std::int64_t live) {
    if (stored == all || stored == live) return;
    std::string text = std::string(field) + " is " + to_string(stored) + ", the headers give " + to_string(all);
    // With 10 headers, 8 of them live, a stored 7 reads "TotalActive is 7, the headers give 10 (8
    // live)".
    if (live != all) text += " (" + to_string(live) + " live)";
    Add(names::kMsgInfo, 0, "info-count", text);
  }

  void CheckInfo() {
    const auto& info = base_.info;
    if (info.size() != 1) {
      Add(names::kMsgInfo, -1, "info-records",
          info.empty() ? std::string("no record, one is expected")
                       : to_string(info.size()) + " records, one is expected");
    }
    if (info.empty()) return;
    const InfoRecord& r = info[0];
    const Counts all = AllHeaders();
    const Counts live = LiveMessages();
    // A renumbering pack that keeps nothing writes LowMsg 1.
    const std::int64_t live_low = live.total == 0 && r.LowMsg.Get() == 1 ? 1 : live.low;
    CheckCount("LowMsg", r.LowMsg.Get(), all.low, live_low);
    CheckCount("HighMsg", r.HighMsg.Get(), all.high, live.high);
    CheckCount("TotalActive", r.TotalActive.Get(), all.total, live.total);
    for (int b = 1; b <= kBoardCount; ++b) {
      const std::string field = "ActiveMsgs of board " + to_string(b);
      CheckCount(field.c_str(), r.ActiveMsgs[b - 1].Get(), all.per_board[static_cast<std::size_t>(b - 1)],
                 live.per_board[static_cast<std::size_t>(b - 1)]);
    }
  }

  // LASTREAD.BBS holds one record per user of USERS.BBS, in the same order.
  void CheckLastRead() {
    // The lengths can be compared only when both files were loaded; a missing one is no problem
    // here.
    if (!base_.lastread || !base_.users) return;
    if (base_.lastread->records == base_.users->records) return;
    Add(names::kLastRead, -1, "lastread-length",
        to_string(base_.lastread->records) + " records, but USERS.BBS holds " + to_string(base_.users->records) +
            " users");
  }

  struct KeptRange {
    std::int64_t end = 0;  // one past the last record
    std::int64_t header = 0;
  };

  const LoadedBase& base_;
  std::vector<std::int64_t> first_with_number_;
  std::map<std::int64_t, KeptRange> kept_;  // by first record; disjoint
  std::vector<Problem> problems_;
};

}  // namespace

std::vector<Problem> CheckBase(const LoadedBase& base) { return Checker(base).Run(); }

bool IsUnfinishedPack(const Problem& problem) {
  return problem.kind == kJournalPendingKind || problem.kind == kInPlacePendingKind ||
         problem.kind == kRestorePendingKind;
}

std::string ProblemLine(const Problem& problem) {
  // Work left to do rather than damage, which its kind says first.
  if (IsUnfinishedPack(problem)) return problem.kind + ": " + problem.file + ": " + problem.text;
  if (problem.record < 0) return problem.file + ": " + problem.text;
  return problem.file + " record " + std::to_string(problem.record) + ": " + problem.text;
}

}  // namespace drovane::check
