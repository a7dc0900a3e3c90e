#include "board_builder/board_builder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "board_builder/base_files.h"
#include "board_builder/fill_pattern.h"

namespace drovane::fixture {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Invalid(const std::string& what) { throw std::invalid_argument("board description: " + what); }

// Message numbers pass through here as signed values, so one that the index code compares as 40000
// has to be given as -25536; 40000 itself is rejected.
std::int16_t CheckedInt16(int value, const char* what) {
  if (value < std::numeric_limits<std::int16_t>::min() || value > std::numeric_limits<std::int16_t>::max()) {
    Invalid(std::string(what) + " " + std::to_string(value) + " does not fit 16 bits");
  }
  return static_cast<std::int16_t>(value);
}

std::string FileName(std::string_view name, bool lower_case) {
  std::string out(name);
  if (lower_case) {
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  return out;
}

// A text record of a message: readable words that name the message and the
// record, of a length that varies, with filler after the used length.
MsgTxtRecord GeneratedText(int num, int k, int count, std::uint32_t salt) {
  static constexpr std::string_view kWords =
      "the quick brown fox jumps over the lazy dog while the sysop packs the message base again ";
  std::string line =
      "Message " + std::to_string(num) + ", record " + std::to_string(k + 1) + " of " + std::to_string(count) + ": ";
  // The target runs from 24 to 243 and differs between neighbouring records: message 1 has 24 + 31
  // = 55 for its first record and 24 + 48 = 72 for its second. The mask clears the sign bit, so a
  // negative message number cannot turn into a huge size.
  const std::size_t target = 24 + static_cast<std::size_t>((num * 31 + k * 17) & 0x7FFFFFFF) % 220;
  // The words are added one character at a time and start over at the end of the list; its
  // trailing space keeps the last and first words apart.
  for (std::size_t i = 0; line.size() < target; ++i) line += kWords[i % kWords.size()];
  if (line.size() > 255) line.resize(255);
  MsgTxtRecord record{};
  SetString(record, line, salt);
  return record;
}

// The text and the salt both come from the absolute record position, so a free record can be told
// from its neighbours and shows where it was laid.
MsgTxtRecord FreeText(std::size_t position) {
  MsgTxtRecord record{};
  SetString(record, "Free record at " + std::to_string(position),
            Salt(FileTag::kFreeText, static_cast<std::uint32_t>(position)));
  return record;
}

// Fields are salted from 16 upwards, clear of the 1 to 5 that MakeHeader uses for the strings of
// the same header. The arithmetic keeps the values in a plausible range and mostly off zero: a
// pattern byte of 10 gives a dest_net of 170 and a dest_node of 31.
CarriedFields DefaultCarried(std::uint32_t i) {
  const auto v = [i](std::uint32_t field) { return PatternByte(Salt(FileTag::kHeader, i, 16 + field), 0); };
  CarriedFields c;
  c.t_read = static_cast<std::int16_t>(v(0) % 50 + 1);
  c.dest_net = static_cast<std::int16_t>(v(1) * 7 + 100);
  c.dest_node = static_cast<std::int16_t>(v(2) * 3 + 1);
  c.orig_net = static_cast<std::int16_t>(v(3) * 7 + 200);
  c.orig_node = static_cast<std::int16_t>(v(4) * 3 + 2);
  c.dest_zone = static_cast<std::uint8_t>(v(5) % 6 + 1);
  c.orig_zone = static_cast<std::uint8_t>(v(6) % 6 + 1);
  c.cost = static_cast<std::int16_t>(v(7));
  c.net_attr = v(8);
  return c;
}

// The order in which the messages' texts are laid into MSGTXT.BBS.
std::vector<std::size_t> TextOrderOf(const Description& d) {
  const std::size_t n = d.messages.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  switch (d.settings.text_order) {
    case TextOrder::kHeaderOrder:
      break;
    case TextOrder::kReverse:
      std::reverse(order.begin(), order.end());
      break;
    case TextOrder::kCustom: {
      order = d.settings.custom_text_order;
      std::vector<bool> seen(n, false);
      // With exactly n entries, none out of range and none repeated, the list must be a
      // permutation, so no message is left without a text position. For three messages, 2, 0, 0
      // passes the size test and fails at the second 0.
      if (order.size() != n) Invalid("custom_text_order must name every message once");
      for (std::size_t i : order) {
        if (i >= n || seen[i]) Invalid("custom_text_order must name every message once");
        seen[i] = true;
      }
      break;
    }
  }
  return order;
}

// The text records of a message laid from record `position` of MSGTXT.BBS.
std::vector<MsgTxtRecord> TextOf(const Message& m, std::size_t position) {
  std::vector<MsgTxtRecord> records;
  // The salt is worked out anew at each call from the records collected so far, so it must be
  // taken before the push_back. A text laid from position 10 salts its records with 10, 11, 12 and
  // so on, the same positions they get in the file.
  const auto salt = [&] { return Salt(FileTag::kText, static_cast<std::uint32_t>(position + records.size())); };
  // Explicit lines win over text_records, which then has no effect on the number of records. With
  // no lines and a count of zero the message has no text at all.
  if (!m.text.empty()) {
    for (const std::string& line : m.text) {
      MsgTxtRecord record{};
      SetString(record, line, salt());
      records.push_back(record);
    }
  } else {
    for (int k = 0; k < m.text_records; ++k) records.push_back(GeneratedText(m.num, k, m.text_records, salt()));
  }
  return records;
}

struct LaidText {
  std::vector<MsgTxtRecord> records;
  std::vector<std::size_t> start;  // per message, where its text begins
  std::vector<std::size_t> count;  // per message, records laid
};

// Follows the text order while filling start and count by message index, so MakeHeader can look
// them up in header order. With two messages in reverse order, where message 1 has one free record
// before its two text records and message 0 has three text records, message 1 starts at 1 and
// message 0 at 3.
LaidText LayTexts(const Description& d) {
  LaidText laid;
  laid.start.assign(d.messages.size(), 0);
  laid.count.assign(d.messages.size(), 0);
  for (std::size_t i : TextOrderOf(d)) {
    const Message& m = d.messages[i];
    if (m.free_before < 0 || m.text_records < 0) Invalid("negative record count in message " + std::to_string(m.num));
    for (int f = 0; f < m.free_before; ++f) laid.records.push_back(FreeText(laid.records.size()));
    // Taken after the free records are laid and before the text is added, so it points at the
    // first record of the message itself.
    laid.start[i] = laid.records.size();
    const std::vector<MsgTxtRecord> text = TextOf(m, laid.records.size());
    laid.records.insert(laid.records.end(), text.begin(), text.end());
    laid.count[i] = text.size();
  }
  for (int f = 0; f < d.settings.free_text_at_end; ++f) laid.records.push_back(FreeText(laid.records.size()));
  return laid;
}

// The index salts the header's filler. Build passes the position in the description and AppendPost
// the number of headers already in the file, so an appended header carries on the same sequence.
HdrRecord MakeHeader(const Message& m, std::size_t index, std::size_t start, std::size_t count, Date today) {
  const auto i = static_cast<std::uint32_t>(index);
  HdrRecord h{};
  h.MsgNum = CheckedInt16(m.num, "message number");
  h.ReplyTo = CheckedInt16(m.reply_to, "ReplyTo");
  h.SeeAlsoNum = CheckedInt16(m.see_also, "SeeAlsoNum");
  // An explicit start_rec or num_recs replaces the laid value without moving any text, which
  // allows headers that do not match the text file. StartRec is unsigned and may reach 65535,
  // while NumRecs has to fit a signed 16-bit field.
  const int start_rec = m.start_rec.value_or(static_cast<int>(start));
  if (start_rec < 0 || start_rec > 0xFFFF) {
    Invalid("StartRec " + std::to_string(start_rec) + " of message " + std::to_string(m.num) + " does not fit 16 bits");
  }
  h.StartRec = static_cast<std::uint16_t>(start_rec);
  h.NumRecs = CheckedInt16(m.num_recs.value_or(static_cast<int>(count)), "NumRecs");
  const CarriedFields c = m.carried.value_or(DefaultCarried(i));
  h.TRead = c.t_read;
  h.DestNet = c.dest_net;
  h.DestNode = c.dest_node;
  h.OrigNet = c.orig_net;
  h.OrigNode = c.orig_node;
  h.DestZone = c.dest_zone;
  h.OrigZone = c.orig_zone;
  h.Cost = c.cost;
  h.NetAttr = c.net_attr;
  h.MsgAttr = m.attr;
  if (m.board < 0 || m.board > 255) Invalid("board " + std::to_string(m.board) + " does not fit a byte");
  h.Board = static_cast<std::uint8_t>(m.board);
  SetString(h.PostTime, m.time, Salt(FileTag::kHeader, i, 1));
  // A given date is stored as it stands; otherwise the age is counted back from today, so a fixed
  // today in the settings gives the same dates on each run.
  SetString(h.PostDate, m.date ? *m.date : PostDateDaysAgo(m.age, today), Salt(FileTag::kHeader, i, 2));
  SetString(h.WhoTo, m.to, Salt(FileTag::kHeader, i, 3));
  SetString(h.WhoFrom, m.from, Salt(FileTag::kHeader, i, 4));
  SetString(h.Subj, m.subject, Salt(FileTag::kHeader, i, 5));
  // The patch comes after all other fields and after the range checks, so it can override any of
  // them and its values are not checked here.
  if (m.patch) m.patch(h);
  return h;
}

std::vector<BoardRecord> MakeBoards(const Description& d) {
  const int count = d.settings.msgcfg_records;
  if (count < 0) Invalid("negative msgcfg_records");
  std::vector<BoardRecord> records(static_cast<std::size_t>(count));
  for (int b = 1; b <= count; ++b) {
    BoardRecord& r = records[static_cast<std::size_t>(b - 1)];
    const auto rec = static_cast<std::uint32_t>(b);
    // The pattern covers the whole record and must come first; the fields set below then replace
    // their part of it. The three limits are cleared because the pattern would otherwise leave
    // arbitrary values in them.
    FillPattern(r, Salt(FileTag::kBoard, rec));
    SetString(r.Name, "Board " + std::to_string(b), Salt(FileTag::kBoard, rec, 1));
    SetString(r.OriginLine, "Origin of board " + std::to_string(b), Salt(FileTag::kBoard, rec, 2));
    r.KeepCnt = 0;
    r.KillRcvd = 0;
    r.KillOld = 0;
  }
  // Board numbers start at 1 and each needs a record, so a count of 10 accepts 1 to 10. If a
  // number is listed twice, the later limits win, and an earlier name stays unless the later entry
  // has one too.
  for (const Board& board : d.boards) {
    if (board.number < 1 || board.number > count) {
      Invalid("board " + std::to_string(board.number) + " has no record in a MSGCFG.DAT of " + std::to_string(count));
    }
    BoardRecord& r = records[static_cast<std::size_t>(board.number - 1)];
    if (board.name) SetString(r.Name, *board.name, Salt(FileTag::kBoard, static_cast<std::uint32_t>(board.number), 1));
    r.KeepCnt = board.keep_cnt;
    r.KillRcvd = board.kill_rcvd;
    r.KillOld = board.kill_old;
    if (board.patch) board.patch(r);
  }
  return records;
}

// Defaults follow the index: user 0 is "User 1" with phones 555-1000 and 555-9999. The modulo
// keeps both numbers at four digits, and they repeat after 9000 users. The pattern goes in first
// so that it does not overwrite the set fields.
UserRecord MakeUser(const User& u, std::size_t index) {
  const auto i = static_cast<std::uint32_t>(index);
  UserRecord r{};
  FillPattern(r, Salt(FileTag::kUser, i));
  SetString(r.Name, u.name.value_or("User " + std::to_string(index + 1)), Salt(FileTag::kUser, i, 1));
  SetString(r.City, "Town " + std::to_string(index + 1), Salt(FileTag::kUser, i, 2));
  SetString(r.DataPhone, "555-" + std::to_string(1000 + index % 9000), Salt(FileTag::kUser, i, 3));
  SetString(r.HomePhone, "555-" + std::to_string(9999 - index % 9000), Salt(FileTag::kUser, i, 4));
  SetString(r.LastTime, "23:59", Salt(FileTag::kUser, i, 5));
  SetString(r.LastDate, "01-31-99", Salt(FileTag::kUser, i, 6));
  r.HighMsgRead = u.high_msg_read;
  if (u.patch) u.patch(r);
  return r;
}

LastReadType MakeLastRead(const User& u) {
  LastReadType r{};
  for (const auto& [board, number] : u.last_read) {
    if (board < 1 || board > kBoardCount) Invalid("last-read board " + std::to_string(board) + " out of 1 to 200");
    r.LastRead[board - 1] = number;
  }
  return r;
}

std::string WithSeparator(std::string path, char separator) {
  // The empty test must come first, since back() may not be called on an empty string.
  if (path.empty() || path.back() != separator) path += separator;
  return path;
}

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

ConfigRecord MakeConfig(const std::string& msg_path) {
  ConfigRecord r{};
  FillPattern(r, Salt(FileTag::kConfig, 0));
  // The limit is read from the field's own type, and a path beyond it is refused before SetString
  // sees it.
  if (msg_path.size() > decltype(r.MsgPath)::kMax) {
    Invalid("MsgPath \"" + msg_path + "\" is longer than 66 characters; use a shorter root");
  }
  SetString(r.MsgPath, msg_path, Salt(FileTag::kConfig, 0, 1));
  return r;
}

void WriteConfig(const fs::path& path, const ConfigRecord& config, const std::optional<std::size_t>& bytes) {
  std::vector<std::uint8_t> image = BytesOf(config);
  // The setting can only shorten the image: a value at or above the record size writes the whole
  // record.
  if (bytes && *bytes < image.size()) image.resize(*bytes);
  CreateBytes(path, image);
}

// A directory of the board: a symbolic link planted under its name is
// removed rather than followed, so that no file lands outside the root.
void MakeBoardDirectory(const fs::path& dir) {
  // symlink_status looks at the link itself, where status would follow it, and remove takes away
  // the link and not its target.
  if (fs::is_symlink(fs::symlink_status(dir))) fs::remove(dir);
  fs::create_directories(dir);
}

InfoRecord ComputeInfo(const std::vector<HdrRecord>& headers, InfoCounts counts) {
  if (counts == InfoCounts::kAllHeaders) return ExpectedIndex(headers).info;
  std::vector<HdrRecord> live;
  for (const HdrRecord& h : headers) {
    if (!h.IsDeleted() && h.Board >= 1 && h.Board <= kBoardCount && h.NumRecs >= 1) live.push_back(h);
  }
  return ExpectedIndex(live).info;
}

}  // namespace

std::string FormMsgPath(MsgPathForm form, const fs::path& msg_dir, const fs::path& work_dir) {
  std::string absolute = msg_dir.string();
  // The path is compared by its text alone, without touching the disk: /r/msg seen from /r/work
  // gives ../msg.
  const std::string relative = msg_dir.lexically_relative(work_dir).generic_string();
  switch (form) {
    case MsgPathForm::kAbsolute:
      return WithSeparator(absolute, '/');
    case MsgPathForm::kNoTrailingSeparator:
      return absolute;
    case MsgPathForm::kBackslashes:
      // Slashes are converted before the separator is added, so WithSeparator sees a trailing
      // backslash if the path already ended in a slash.
      return WithSeparator(Backslashed(absolute), '\\');
    case MsgPathForm::kBackslashesNoTrailing:
      return Backslashed(absolute);
    case MsgPathForm::kRelative:
      return WithSeparator(relative, '/');
    case MsgPathForm::kRelativeBackslashes:
      return WithSeparator(Backslashed(relative), '\\');
  }
  return absolute;
}

Layout Build(const Description& d, const fs::path& root) {
  const Settings& s = d.settings;
  Layout layout;
#ifdef _WIN32
  // Slashes throughout, as on POSIX: the tool shows a directory with the
  // separator it is spelled with, and the tests spell them with slashes.
  layout.root = fs::absolute(root).lexically_normal().generic_string();
  layout.sys_dir = layout.root.generic_string() + "/sys";
  layout.msg_dir = layout.root.generic_string() + "/msg";
  layout.work_dir = layout.root.generic_string() + "/work";
#else
  layout.root = fs::absolute(root).lexically_normal();
  layout.sys_dir = layout.root / "sys";
  layout.msg_dir = layout.root / "msg";
  layout.work_dir = layout.root / "work";
#endif
  for (const fs::path& dir : {layout.sys_dir, layout.msg_dir, layout.work_dir}) MakeBoardDirectory(dir);

  // Message base.
  const Date today = s.today.value_or(Today());
  const LaidText laid = LayTexts(d);
  for (std::size_t i = 0; i < d.messages.size(); ++i) {
    layout.headers.push_back(MakeHeader(d.messages[i], i, laid.start[i], laid.count[i], today));
  }
  layout.texts = laid.records;
  // Lower case applies only to the files in the msg directory; MSGCFG.DAT and the configuration
  // file keep the spelling of their constants.
  const auto base_file = [&](std::string_view name) { return layout.msg_dir / FileName(name, s.lower_case_names); };
  CreateRecords(base_file(names::kMsgHdr), layout.headers);
  CreateRecords(base_file(names::kMsgTxt), layout.texts);
  if (s.write_index) {
    IndexFiles index = ExpectedIndex(layout.headers);
    // ExpectedIndex leaves the bytes after each name at zero. Writing the name again with a salt
    // puts filler there, so comparisons with these records should go through Texts. The name is
    // copied out first because SetString overwrites the record it came from.
    for (std::size_t i = 0; i < index.to_idx.size(); ++i) {
      const std::string name = Text(index.to_idx[i]);
      SetString(index.to_idx[i], name, Salt(FileTag::kToIdx, static_cast<std::uint32_t>(i)));
    }
    layout.idx = index.idx;
    layout.to_idx = index.to_idx;
    CreateRecords(base_file(names::kMsgIdx), layout.idx);
    CreateRecords(base_file(names::kMsgToIdx), layout.to_idx);
  }
  if (s.write_msginfo) {
    // An explicit record is written unchanged, even if it contradicts the headers; info_counts
    // matters only without one.
    layout.info = s.info.value_or(ComputeInfo(layout.headers, s.info_counts));
    CreateRecords(base_file(names::kMsgInfo), std::vector<InfoRecord>{*layout.info});
  }

  // Users and their last-read pointers, record k for user k.
  const auto records_of = [&](auto make, std::optional<std::size_t> wanted) {
    using Record = decltype(make(d.users.front(), 0));
    // The wanted count can differ from the number of users. Two users with a count of 5 leave
    // three default records at the end, and a count of 1 drops the second user. The front() inside
    // decltype is not evaluated, so an empty user list is fine.
    std::vector<Record> records(wanted.value_or(d.users.size()));
    for (std::size_t k = 0; k < records.size() && k < d.users.size(); ++k) records[k] = make(d.users[k], k);
    return records;
  };
  if (s.write_users) {
    layout.users = records_of([](const User& u, std::size_t k) { return MakeUser(u, k); }, s.users_records);
    CreateRecords(base_file(names::kUsers), layout.users);
  }
  if (s.write_lastread) {
    layout.last_read = records_of([](const User& u, std::size_t) { return MakeLastRead(u); }, s.lastread_records);
    CreateRecords(base_file(names::kLastRead), layout.last_read);
  }

  // Board settings.
  if (s.write_msgcfg) {
    layout.boards = MakeBoards(d);
    CreateRecords(layout.sys_dir / names::kMsgCfg, layout.boards);
  }

  // Configuration file.
  layout.msg_path = s.msg_path.value_or(FormMsgPath(s.msg_path_form, layout.msg_dir, layout.work_dir));
  layout.config = MakeConfig(layout.msg_path);
  const bool in_work = s.config_place == ConfigPlace::kWorkDir || s.config_place == ConfigPlace::kBoth;
  const bool in_sys = s.config_place == ConfigPlace::kSysDir || s.config_place == ConfigPlace::kBoth;
  if (in_work) WriteConfig(layout.work_dir / names::kMorvaCfg, layout.config, s.config_bytes);
  if (in_sys) {
    // The separate path is used only when both places get a file. The work copy and layout.config
    // then keep the main path, and config_bytes shortens both files alike.
    const ConfigRecord sys_config = s.config_place == ConfigPlace::kBoth && s.sys_config_msg_path
                                        ? MakeConfig(*s.sys_config_msg_path)
                                        : layout.config;
    WriteConfig(layout.sys_dir / names::kMorvaCfg, sys_config, s.config_bytes);
  }
  return layout;
}

namespace {

std::uintmax_t SizeOf(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  // A missing file counts as empty, so the first appended record gets position 0.
  return ec ? 0 : size;
}

template <class T>
void AppendRecords(const fs::path& path, const std::vector<T>& records) {
  const std::vector<std::uint8_t> bytes = BytesOf(records);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw std::runtime_error("cannot open " + path.string() + " to append");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("error appending to " + path.string());
}

// Writes `record` over the start of the file, which keeps its inode.
template <class T>
void RewriteInPlace(const fs::path& path, const T& record) {
  // Opening with in and out does not create a file, so a missing one is written whole. For an
  // existing file this mode does not truncate, and bytes beyond the record stay as they are.
  if (!fs::exists(path)) return WriteRecords(path, std::vector<T>{record});
  const std::vector<std::uint8_t> bytes = BytesOf(record);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) throw std::runtime_error("cannot open " + path.string() + " to rewrite");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("error rewriting " + path.string());
}

}  // namespace

int AppendPost(const Layout& layout, Message message) {
  const fs::path hdr = layout.MsgFile(names::kMsgHdr);
  const fs::path txt = layout.MsgFile(names::kMsgTxt);
  const fs::path info_file = layout.MsgFile(names::kMsgInfo);
  InfoRecord info{};
  if (fs::exists(info_file)) {
    const std::vector<InfoRecord> records = ReadRecords<InfoRecord>(info_file);
    if (!records.empty()) info = records.front();
  }
  const auto high = static_cast<std::uint16_t>(info.HighMsg.Get());
  message.num = static_cast<std::int16_t>(static_cast<std::uint16_t>(high + 1));

  const std::size_t start = SizeOf(txt) / sizeof(MsgTxtRecord);
  const std::size_t index = SizeOf(hdr) / sizeof(HdrRecord);
  const std::vector<MsgTxtRecord> text = TextOf(message, start);
  const HdrRecord header = MakeHeader(message, index, start, text.size(), Today());
  IdxRecord idx{};
  idx.MsgNum = header.MsgNum;
  idx.Board = header.Board;
  MsgToIdxRecord to{};
  SetString(to, header.IsReceived() ? std::string_view(kReceivedName) : header.WhoTo.View(),
            Salt(FileTag::kToIdx, static_cast<std::uint32_t>(SizeOf(layout.MsgFile(names::kMsgToIdx)) / sizeof to)));

  AppendRecords(txt, text);
  AppendRecords(hdr, std::vector<HdrRecord>{header});
  AppendRecords(layout.MsgFile(names::kMsgIdx), std::vector<IdxRecord>{idx});
  AppendRecords(layout.MsgFile(names::kMsgToIdx), std::vector<MsgToIdxRecord>{to});
  if (info.LowMsg.Get() == 0) info.LowMsg = header.MsgNum;
  info.HighMsg = header.MsgNum;
  info.TotalActive = static_cast<std::int16_t>(info.TotalActive.Get() + 1);
  if (header.Board >= 1 && header.Board <= kBoardCount) {
    LeInt16& active = info.ActiveMsgs[header.Board - 1];
    active = static_cast<std::int16_t>(active.Get() + 1);
  }
  RewriteInPlace(info_file, info);
  return header.MsgNum.Get();
}

// The lookup ignores case, so a base built with lower-case names is found through the same
// constants. When nothing matches, the name as given is returned and a later write creates the
// file under it.
fs::path Layout::MsgFile(std::string_view name) const { return FindFile(msg_dir, name).value_or(msg_dir / name); }
fs::path Layout::SysFile(std::string_view name) const { return FindFile(sys_dir, name).value_or(sys_dir / name); }
fs::path Layout::WorkFile(std::string_view name) const { return FindFile(work_dir, name).value_or(work_dir / name); }

// The variable points at the sys directory, which holds MSGCFG.DAT and, for kSysDir and kBoth, a
// configuration file.
std::map<std::string, std::string> Layout::Env() const { return {{"MORVA", sys_dir.string()}}; }

}  // namespace drovane::fixture
