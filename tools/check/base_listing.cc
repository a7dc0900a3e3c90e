#include "check/base_listing.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>

namespace drovane::check {

namespace {

using std::to_string;

// Cuts text longer than the width, so a long name can't push later columns out of line: the time
// "10:30:00" at width 5 becomes "10:30".
std::string PadRight(std::string_view text, std::size_t width) {
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// Unlike PadRight this never cuts, since a number without some of its digits would mislead.
// 1234567 at width 6 keeps all seven digits and shifts the rest of its line.
std::string PadLeft(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// "D" deleted, "R" received, "-" for a bit that is clear.
std::string Flags(const HdrRecord& h) {
  // The string is two characters long whatever the bits, to fit its column: a deleted message that
  // was not received gives "D-".
  std::string f;
  f += h.IsDeleted() ? 'D' : '-';
  f += h.IsReceived() ? 'R' : '-';
  return f;
}

const std::string& BoardName(const LoadedBase& base, int board) {
  static const std::string kNone;
  return board >= 1 && board <= kBoardCount ? base.board_names[static_cast<std::size_t>(board - 1)] : kNone;
}

// Shared by the message list and the text view, so both use the same keys. The caller opens and
// closes the object, and k must be a valid index into base.headers.
void HeaderFieldsJson(const LoadedBase& base, std::int64_t k, JsonWriter& json) {
  const HdrRecord& h = base.headers[static_cast<std::size_t>(k)];
  json.Field("record", k);
  json.Field("number", h.MsgNum.Get());
  json.Field("board", h.Board);
  json.FieldBool("deleted", h.IsDeleted());
  json.FieldBool("received", h.IsReceived());
  json.Field("attr", h.MsgAttr);
  json.Field("net_attr", h.NetAttr);
  json.FieldCp437("date", h.PostDate.View());
  json.FieldCp437("time", h.PostTime.View());
  json.FieldCp437("from", h.WhoFrom.View());
  json.FieldCp437("to", h.WhoTo.View());
  json.FieldCp437("subject", h.Subj.View());
  json.Field("reply_to", h.ReplyTo.Get());
  json.Field("see_also", h.SeeAlsoNum.Get());
  json.Field("start_rec", h.StartRec.Get());
  json.Field("num_recs", h.NumRecs.Get());
}

// Deleted messages count in `messages` as well as in `deleted`.
struct BoardTotals {
  std::int64_t messages = 0;
  std::int64_t deleted = 0;
  std::int64_t text_records = 0;  // of the messages not marked deleted
  std::int64_t low = 0;           // lowest and highest number, 0 when none
  std::int64_t high = 0;
};

// Boards come out in ascending order, as the map sorts them. One without accepted headers has no
// entry, and an invalid board number gets its own.
std::map<int, BoardTotals> TotalsByBoard(const LoadedBase& base, const ListFilter& filter) {
  std::map<int, BoardTotals> boards;
  for (const HdrRecord& h : base.headers) {
    if (!filter.Accepts(h)) continue;
    BoardTotals& t = boards[h.Board];
    ++t.messages;
    const std::int64_t n = h.MsgNum.Get();
    // The first message sets both bounds, because a low left at 0 would stay below every positive
    // number. Numbers 7, 3, 9 give low 7, 3, 3 and high 7, 7, 9.
    if (t.messages == 1 || n < t.low) t.low = n;
    if (t.messages == 1 || n > t.high) t.high = n;
    if (h.IsDeleted()) {
      ++t.deleted;
    } else {
      // A negative record count adds nothing, so one damaged header can't lower the board's sum.
      t.text_records += std::max<std::int64_t>(h.NumRecs.Get(), 0);
    }
  }
  return boards;
}

}  // namespace

// The heading comes first even when no header passes the filter, so the result is never empty. The
// widths below must stay in step with it.
std::vector<std::string> MessageLines(const LoadedBase& base, const ListFilter& filter) {
  std::vector<std::string> out = {
      "   Num Board Fl Date     Time  Start Recs From                 To                   Subject"};
  for (std::size_t k = 0; k < base.headers.size(); ++k) {
    const HdrRecord& h = base.headers[k];
    if (!filter.Accepts(h)) continue;
    std::string line = PadLeft(to_string(h.MsgNum.Get()), 6) + ' ' + PadLeft(to_string(h.Board), 5) + ' ' + Flags(h) +
                       ' ' + PadRight(h.PostDate.View(), 8) + ' ' + PadRight(h.PostTime.View(), 5) + ' ' +
                       PadLeft(to_string(h.StartRec.Get()), 5) + ' ' + PadLeft(to_string(h.NumRecs.Get()), 4) + ' ' +
                       PadRight(h.WhoFrom.View(), 20) + ' ' + PadRight(h.WhoTo.View(), 20) + ' ';
    // The subject is last on the line and so needs neither cutting nor padding.
    line += h.Subj.View();
    out.push_back(std::move(line));
  }
  return out;
}

void MessagesJson(const LoadedBase& base, const ListFilter& filter, JsonWriter& json) {
  json.Key("messages");
  json.BeginArray();
  // k counts skipped headers too, so the "record" field remains the position in MSGHDR.BBS
  // whatever the filter.
  for (std::size_t k = 0; k < base.headers.size(); ++k) {
    if (!filter.Accepts(base.headers[k])) continue;
    json.BeginObject();
    HeaderFieldsJson(base, static_cast<std::int64_t>(k), json);
    json.EndObject();
  }
  json.EndArray();
}

std::vector<std::string> BoardSummary(const LoadedBase& base, const ListFilter& filter) {
  std::vector<std::string> out = {
      "Board Name                                     Messages Deleted  Text   Lowest Highest"};
  BoardTotals all;
  for (const auto& [board, t] : TotalsByBoard(base, filter)) {
    const std::string name = board >= 1 && board <= kBoardCount ? BoardName(base, board) : "(not a board)";
    out.push_back(PadLeft(to_string(board), 5) + ' ' + PadRight(name, 40) + ' ' + PadLeft(to_string(t.messages), 8) +
                  ' ' + PadLeft(to_string(t.deleted), 7) + ' ' + PadLeft(to_string(t.text_records), 5) + ' ' +
                  PadLeft(to_string(t.low), 8) + ' ' + PadLeft(to_string(t.high), 7));
    all.messages += t.messages;
    all.deleted += t.deleted;
    all.text_records += t.text_records;
  }
  out.push_back(PadRight("Total", 46) + ' ' + PadLeft(to_string(all.messages), 8) + ' ' +
                PadLeft(to_string(all.deleted), 7) + ' ' + PadLeft(to_string(all.text_records), 5));
  return out;
}

void BoardSummaryJson(const LoadedBase& base, const ListFilter& filter, JsonWriter& json) {
  json.Key("boards");
  json.BeginArray();
  for (const auto& [board, t] : TotalsByBoard(base, filter)) {
    json.BeginObject();
    json.Field("board", board);
    json.FieldCp437("name", BoardName(base, board));
    json.FieldBool("valid", board >= 1 && board <= kBoardCount);
    json.Field("headers", t.messages);
    json.Field("deleted_headers", t.deleted);
    json.Field("undeleted_text_records", t.text_records);
    json.Field("lowest", t.low);
    json.Field("highest", t.high);
    json.EndObject();
  }
  json.EndArray();
}

std::string JoinText(const MessageText& text) {
  std::string joined;
  // Joining comes before the search for line ends, because a carriage return may close one record
  // and its line feed open the next: "ab\r" and "\ncd" give "ab\ncd\n".
  for (const MsgTxtRecord& r : text.records) joined += r.View();
  std::string out;
  out.reserve(joined.size() + 1);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] == '\r') {
      out += '\n';
      // Skips the line feed of a pair, which would otherwise add an empty line.
      if (i + 1 < joined.size() && joined[i + 1] == '\n') ++i;
    } else {
      out += joined[i];
    }
  }
  // An empty text stays empty; any other ends in a line feed, which the splitting loop in
  // MessageTexts relies on.
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// Gives nothing unless the load was asked for a text. Several headers can share a message number,
// so the title names the record as well.
std::vector<std::string> MessageTexts(const LoadedBase& base) {
  std::vector<std::string> out;
  for (const MessageText& text : base.texts) {
    const HdrRecord& h = base.headers[static_cast<std::size_t>(text.header)];
    if (!out.empty()) out.emplace_back();
    std::string title = "Message " + to_string(h.MsgNum.Get()) + " (record " + to_string(text.header) + ") on board " +
                        to_string(h.Board);
    if (!BoardName(base, h.Board).empty()) title += ", " + BoardName(base, h.Board);
    out.push_back(std::move(title));
    out.push_back("From:    " + std::string(h.WhoFrom.View()));
    out.push_back("To:      " + std::string(h.WhoTo.View()));
    out.push_back("Subject: " + std::string(h.Subj.View()));
    out.push_back("Date:    " + std::string(h.PostDate.View()) + ' ' + std::string(h.PostTime.View()));
    std::string flags = "Flags:   " + Flags(h);
    if (h.ReplyTo.Get() != 0) flags += ", reply to " + to_string(h.ReplyTo.Get());
    if (h.SeeAlsoNum.Get() != 0) flags += ", see also " + to_string(h.SeeAlsoNum.Get());
    out.push_back(std::move(flags));
    std::string where = "Text:    " + to_string(h.NumRecs.Get()) + " records from " + to_string(h.StartRec.Get());
    // A negative count must become 0 before the conversion: as an unsigned size it would be huge
    // and report a shortfall that isn't there.
    const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(h.NumRecs.Get(), 0));
    if (text.records.size() < wanted) where += " (" + to_string(text.records.size()) + " inside MSGTXT.BBS)";
    out.push_back(std::move(where));
    out.emplace_back();
    const std::string joined = JoinText(text);
    // The search can't fail, since JoinText ends the text in a line feed. "a\n\nb\n" gives "a", ""
    // and "b", and start then equals the size.
    for (std::size_t start = 0; start < joined.size();) {
      const std::size_t end = joined.find('\n', start);
      out.push_back(joined.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

// Uses the same key as MessagesJson, so one object should hold only one of the two. A
// text_records_read below num_recs shows a range that was not read in full.
void MessageTextsJson(const LoadedBase& base, JsonWriter& json) {
  json.Key("messages");
  json.BeginArray();
  for (const MessageText& text : base.texts) {
    json.BeginObject();
    HeaderFieldsJson(base, text.header, json);
    json.Field("text_records_read", static_cast<std::int64_t>(text.records.size()));
    json.FieldCp437("text", JoinText(text));
    json.EndObject();
  }
  json.EndArray();
}

}  // namespace drovane::check
