#include "check/base_export.h"

#include <cstdint>
#include <string_view>

#include "check/base_listing.h"
#include "check/display_text.h"
#include "run/json_writer.h"
#include "scan/purge_rules.h"

namespace drovane::check {

namespace {

using std::to_string;

constexpr char kDomain[] = "drovane.invalid";
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// An encoded-word may be 75 characters long; its frame "=?UTF-8?B?" "?="
// takes 12, which leaves 60 base64 characters: 45 bytes.
constexpr std::size_t kEncodedWordBytes = 45;

std::string TwoDigits(int value) {
  std::string s = to_string(value);
  return s.size() < 2 ? "0" + s : s;
}

// The time of day of a PostTime "hh:mm" (blanks in a field skipped, as in
// a date); nothing when it is not one.
std::optional<std::pair<int, int>> TimeOfDay(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto field = [](std::string_view digits) -> std::optional<int> {
    int value = 0;
    int count = 0;
    for (const char c : digits) {
      if (c == ' ') continue;
      if (c < '0' || c > '9' || count == 2) return std::nullopt;
      value = value * 10 + (c - '0');
      ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
  };
  const auto hour = field(text.substr(0, colon));
  const auto minute = field(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return std::make_pair(*hour, *minute);
}

// When the message was posted, by the stored date and time; nothing when
// the date cannot be read.
std::optional<platform::DateTime> PostedAt(const HdrRecord& h) {
  auto when = PostedOn(h.PostDate);
  if (!when) return std::nullopt;
  if (const auto time = TimeOfDay(h.PostTime.View())) {
    when->hour = time->first;
    when->minute = time->second;
  }
  return when;
}

// 0 for Sunday: counted on the day numbers of the date rules from a
// Saturday.
int DayOfWeek(const platform::DateTime& d) {
  const std::int32_t days = *DayNumber(d.year, d.month, d.day) - *DayNumber(2000, 1, 1);
  return static_cast<int>(((days % 7) + 7 + 6) % 7);
}

std::string ClockText(const platform::DateTime& d) {
  return TwoDigits(d.hour) + ':' + TwoDigits(d.minute) + ':' + TwoDigits(d.second);
}

// "Wed, 15 Mar 1995 12:00:00 -0000".
std::string MailDate(const platform::DateTime& d) {
  return std::string(kDayNames[DayOfWeek(d)]) + ", " + TwoDigits(d.day) + ' ' + kMonthNames[d.month - 1] + ' ' +
         to_string(d.year) + ' ' + ClockText(d) + " -0000";
}

// The date of a "From " line: "Wed Mar 15 12:00:00 1995".
std::string EnvelopeDate(const std::optional<platform::DateTime>& when) {
  if (!when) return "Thu Jan  1 00:00:00 1970";
  const platform::DateTime& d = *when;
  const std::string day = d.day < 10 ? " " + to_string(d.day) : to_string(d.day);
  return std::string(kDayNames[DayOfWeek(d)]) + ' ' + kMonthNames[d.month - 1] + ' ' + day + ' ' + ClockText(d) + ' ' +
         to_string(d.year);
}

// "1995-03-15T12:00:00", local time of an unknown zone.
std::string IsoDate(const platform::DateTime& d) {
  return to_string(d.year) + '-' + TwoDigits(d.month) + '-' + TwoDigits(d.day) + 'T' + ClockText(d);
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// Text that may stand in a header as it is: printable ASCII that a reader
// cannot take for an encoded-word.
bool IsPlainAscii(std::string_view utf8) {
  for (const char c : utf8) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return utf8.find("=?") == std::string_view::npos;
}

// UTF-8 text as encoded-words, folded onto continuation lines; a character
// is never split between two words.
std::string EncodedWords(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    std::size_t take = std::min(utf8.size(), kEncodedWordBytes);
    while (take < utf8.size() && (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) --take;
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + Base64(utf8.substr(0, take)) + "?=";
    utf8.remove_prefix(take);
  }
  return out;
}

// A header string of the base as it is written in an unstructured field
// (Subject).
std::string HeaderText(std::string_view cp437) {
  const std::string utf8 = DisplayLine(cp437, TextEncoding::kUtf8);
  return IsPlainAscii(utf8) ? utf8 : EncodedWords(utf8);
}

// A name on its board's address: "Ann Author" <board-1@drovane.invalid>.
std::string Mailbox(std::string_view cp437, int board) {
  const std::string utf8 = DisplayLine(cp437, TextEncoding::kUtf8);
  std::string name;
  if (IsPlainAscii(utf8)) {
    name = '"';
    for (const char c : utf8) {
      if (c == '"' || c == '\\') name += '\\';
      name += c;
    }
    name += '"';
  } else {
    name = EncodedWords(utf8);
  }
  return name + " <board-" + to_string(board) + '@' + kDomain + '>';
}

// One line of the text (no line end) in UTF-8: tabs kept, every other
// control byte as its glyph.
std::string BodyLine(std::string_view cp437) {
  std::string out;
  while (true) {
    const auto tab = cp437.find('\t');
    out += DisplayLine(cp437.substr(0, tab), TextEncoding::kUtf8);
    if (tab == std::string_view::npos) return out;
    out += '\t';
    cp437.remove_prefix(tab + 1);
  }
}

// A line a reader could take for the start of the next message, or for one
// quoted so: ">>From ".
bool NeedsQuoting(std::string_view line) {
  const auto start = line.find_first_not_of('>');
  return start != std::string_view::npos && line.substr(start).rfind("From ", 0) == 0;
}

std::string MboxEntry(const HdrRecord& h, const MessageText& text, std::string_view reason) {
  const std::optional<platform::DateTime> when = PostedAt(h);
  const std::string number = to_string(h.MsgNum.Get());
  const std::string board = to_string(h.Board);
  std::string out = "From board-" + board + '@' + kDomain + ' ' + EnvelopeDate(when) + '\n';
  out += "From: " + Mailbox(h.WhoFrom.View(), h.Board) + '\n';
  out += "To: " + Mailbox(h.WhoTo.View(), h.Board) + '\n';
  out += "Subject: " + HeaderText(h.Subj.View()) + '\n';
  if (when) out += "Date: " + MailDate(*when) + '\n';
  out += "Message-ID: <" + number + "@board-" + board + '.' + kDomain + ">\n";
  out += "MIME-Version: 1.0\n";
  out += "Content-Type: text/plain; charset=utf-8\n";
  out += "Content-Transfer-Encoding: 8bit\n";
  out += "X-Drovane-Board: " + board + '\n';
  out += "X-Drovane-Number: " + number + '\n';
  if (h.ReplyTo.Get() != 0) out += "X-Drovane-Reply-To: " + to_string(h.ReplyTo.Get()) + '\n';
  if (!reason.empty()) out += "X-Drovane-Reason: " + std::string(reason) + '\n';
  out += '\n';
  const std::string joined = JoinText(text);
  for (std::size_t start = 0; start < joined.size();) {
    const std::size_t end = joined.find('\n', start);
    const std::string line = BodyLine(std::string_view(joined).substr(start, end - start));
    if (NeedsQuoting(line)) out += '>';
    out += line;
    out += '\n';
    start = end + 1;
  }
  out += '\n';
  return out;
}

std::string JsonLine(const LoadedBase& base, const std::string& base_dir, const MessageText& text,
                     std::string_view reason) {
  const HdrRecord& h = base.headers[static_cast<std::size_t>(text.header)];
  JsonWriter w;
  w.BeginDocument("export", base_dir);
  w.Field("MsgNum", h.MsgNum.Get());
  w.Field("ReplyTo", h.ReplyTo.Get());
  w.Field("SeeAlsoNum", h.SeeAlsoNum.Get());
  w.Field("TRead", h.TRead.Get());
  w.Field("StartRec", h.StartRec.Get());
  w.Field("NumRecs", h.NumRecs.Get());
  w.Field("DestNet", h.DestNet.Get());
  w.Field("DestNode", h.DestNode.Get());
  w.Field("OrigNet", h.OrigNet.Get());
  w.Field("OrigNode", h.OrigNode.Get());
  w.Field("DestZone", h.DestZone);
  w.Field("OrigZone", h.OrigZone);
  w.Field("Cost", h.Cost.Get());
  w.Field("MsgAttr", h.MsgAttr);
  w.Field("NetAttr", h.NetAttr);
  w.Field("Board", h.Board);
  w.FieldCp437("PostTime", h.PostTime.View());
  w.FieldCp437("PostDate", h.PostDate.View());
  w.FieldCp437("WhoTo", h.WhoTo.View());
  w.FieldCp437("WhoFrom", h.WhoFrom.View());
  w.FieldCp437("Subj", h.Subj.View());
  if (const auto when = PostedAt(h)) {
    w.FieldString("date", IsoDate(*when));
  } else {
    w.Key("date");
    w.Null();
  }
  w.Field("record", text.header);
  w.FieldCp437("board_name", IsValidBoard(h.Board) ? base.board_names[static_cast<std::size_t>(h.Board - 1)] : "");
  w.FieldCp437("text", JoinText(text));
  if (!reason.empty()) w.FieldString("reason", std::string(reason));
  w.EndObject();
  return w.Text();
}

}  // namespace

HeaderSelection LiveMessages(const std::vector<HdrRecord>& headers, std::optional<int> board) {
  HeaderSelection selection;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const HdrRecord& h = headers[k];
    if (h.IsLive() && (!board || h.Board == *board)) selection.push_back(static_cast<std::int64_t>(k));
  }
  return selection;
}

std::string ExportedMessage(const LoadedBase& base, const std::string& base_dir, const MessageText& text,
                            ExportForm form, std::string_view reason) {
  if (form == ExportForm::kJsonLines) return JsonLine(base, base_dir, text, reason);
  return MboxEntry(base.headers[static_cast<std::size_t>(text.header)], text, reason);
}

}  // namespace drovane::check
