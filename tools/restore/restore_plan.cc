#include "restore/restore_plan.h"

#include <algorithm>
#include <map>

namespace drovane::restore {

namespace {

constexpr std::int64_t kHighestNumber = 32767;
// StartRec is an unsigned 16-bit record number.
constexpr std::int64_t kHighestTextStart = 65535;
constexpr std::int64_t kMostHeaders = 32767;

// Why `h` cannot come back as a message of the live base, or empty.
std::string Unrestorable(const HdrRecord& h, std::int64_t text_records) {
  if (!IsValidBoard(h.Board)) return "it is on board " + std::to_string(h.Board) + ", which does not exist";
  if (h.NumRecs.Get() < 1) return "it has no text";
  if (static_cast<std::int64_t>(h.StartRec.Get()) + h.NumRecs.Get() > text_records) {
    return "its text is not in the kept MSGTXT.BBS";
  }
  return {};
}

bool Chosen(const HdrRecord& h, const Selection& s) {
  if (s.board && h.Board != *s.board) return false;
  if (s.first && (h.MsgNum.Get() < *s.first || h.MsgNum.Get() > s.last.value_or(*s.first))) return false;
  return true;
}

}  // namespace

std::int16_t HighestNumber(const std::vector<HdrRecord>& headers, const InfoRecord& info) {
  std::int16_t highest = std::max<std::int16_t>(0, info.HighMsg.Get());
  for (const HdrRecord& h : headers) highest = std::max(highest, h.MsgNum.Get());
  return highest;
}

Plan PlanRestore(const std::vector<HdrRecord>& source, std::int64_t source_text_records, const Selection& selection,
                 const LiveBase& live) {
  Plan plan;
  plan.info = live.info;
  std::vector<std::int64_t> records;
  if (selection.records) {
    records = *selection.records;
  } else {
    for (std::size_t k = 0; k < source.size(); ++k) {
      if (source[k].IsLive()) records.push_back(static_cast<std::int64_t>(k));
    }
  }
  for (const std::int64_t k : records) {
    if (k < 0 || k >= static_cast<std::int64_t>(source.size())) continue;
    const HdrRecord& h = source[static_cast<std::size_t>(k)];
    if (!Chosen(h, selection)) continue;
    if (std::string why = Unrestorable(h, source_text_records); !why.empty()) {
      plan.skipped.push_back({k, h.MsgNum.Get(), std::move(why)});
      continue;
    }
    plan.messages.push_back({k, h.MsgNum.Get(), h});
  }
  if (plan.messages.empty()) return plan;

  const auto count = static_cast<std::int64_t>(plan.messages.size());
  if (live.highest + count > kHighestNumber) {
    plan.refusal = std::to_string(count) + " messages numbered from " + std::to_string(live.highest + 1) +
                   " would pass " + std::to_string(kHighestNumber);
    return plan;
  }
  if (live.headers + count > kMostHeaders) {
    plan.refusal =
        std::to_string(live.headers + count) + " headers would pass the limit of " + std::to_string(kMostHeaders);
    return plan;
  }
  // Old number -> new one; where the source holds a number twice, a link
  // goes to the first restored.
  std::map<std::int16_t, std::int16_t> renumbered;
  std::int64_t text_at = live.text_records;
  std::int16_t number = live.highest;
  for (Restored& m : plan.messages) {
    if (text_at > kHighestTextStart) {
      plan.refusal = "the text would start past record " + std::to_string(kHighestTextStart) + " of MSGTXT.BBS";
      return plan;
    }
    ++number;
    renumbered.emplace(m.old_number, number);
    m.header.MsgNum = number;
    m.header.StartRec = static_cast<std::uint16_t>(text_at);
    m.header.MsgAttr = static_cast<std::uint8_t>(m.header.MsgAttr & ~kAttrDeleted);
    text_at += m.header.NumRecs.Get();
  }
  // A link is kept only when its target comes back too: any other number
  // would now name an unrelated message, or none.
  const auto translated = [&renumbered](std::int16_t old) -> std::int16_t {
    const auto it = renumbered.find(old);
    return it == renumbered.end() || old == 0 ? std::int16_t{0} : it->second;
  };
  InfoRecord& info = plan.info;
  for (Restored& m : plan.messages) {
    m.header.ReplyTo = translated(m.header.ReplyTo.Get());
    m.header.SeeAlsoNum = translated(m.header.SeeAlsoNum.Get());
    LeInt16& board = info.ActiveMsgs[m.header.Board - 1];
    board = static_cast<std::int16_t>(board.Get() + 1);
  }
  info.TotalActive = static_cast<std::int16_t>(info.TotalActive.Get() + count);
  if (info.LowMsg.Get() <= 0 || live.info.TotalActive.Get() <= 0) info.LowMsg = plan.messages.front().header.MsgNum;
  info.HighMsg = number;
  return plan;
}

}  // namespace drovane::restore
