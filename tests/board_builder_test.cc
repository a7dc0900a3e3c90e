// The test harness itself: the builder must write the byte layouts the board
// software writes, and the runner must report what the program did.
// Expectations here read the files raw, at the format's own offsets, rather
// than through the record structs the builder uses.
#include "board_builder/board_builder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/random_board.h"
#include "run/version.h"
#include "support/json.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using Bytes = std::vector<std::uint8_t>;

// Reads a little-endian 16-bit value, low byte first: the bytes 0x2C 0x01 give 0x2C | 0x100 = 300.
// at() checks the range, so an offset past the end throws and fails the test instead of reading
// stray memory.
int U16(const Bytes& b, std::size_t at) { return b.at(at) | (b.at(at + 1) << 8); }
// Reinterprets the same two bytes as two's complement by way of uint16_t: 0xFFFE is 65534 to U16
// and -2 here. Fields that may hold negative numbers, such as the reply link in the header test,
// are read with this one.
int S16(const Bytes& b, std::size_t at) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(U16(b, at))); }
// Reads a length-prefixed string: the byte at the offset is the length and the characters follow
// it. The length byte is range-checked but the characters are not, so the file size has to be
// asserted before this is called.
std::string Str(const Bytes& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data()) + at + 1, b.at(at));
}

// A fixed current date, so that dates worked out from a message's age come out the same on every
// run. An age of 10 days counted back from March 15 is March 5, which the header test expects as
// "03-05-24".
constexpr fx::Date kToday{2024, 3, 15};

class BuilderTest : public ::testing::Test {
 protected:
  // Takes the description by value because it fills in the date when the test gave none; the
  // caller's copy stays as it was. Every call within one test builds into the same directory, so a
  // test that needs a second, untouched root makes its own TempDir.
  fx::Layout Build(fx::Description d) {
    if (!d.settings.today) d.settings.today = kToday;
    return fx::Build(d, dir_.path());
  }
  // googletest constructs a new fixture object for each test, so each BuilderTest starts with its
  // own directory.
  fx::TempDir dir_;
};

// Gives each header field a value of its own, so that two fields swapped or shifted by a byte show
// up. The offsets bear each other out: the time at 27 takes 1 + 5 bytes, the date at 33 takes 1 +
// 8, and the names at 42 and 78 take 1 + 35 each, which leads to the subject at 114.
TEST_F(BuilderTest, HeaderFieldsLieAtTheirOffsets) {
  fx::Description d;
  fx::Message m;
  m.num = 300;
  m.board = 7;
  m.attr = kAttrReceived | 0x40;
  m.age = 10;
  m.time = "09:30";
  m.from = "Ann";
  m.to = "Bob Brandt";
  m.subject = "Re: Modems";
  m.reply_to = -2;
  m.see_also = 301;
  m.text = {"one", "two"};
  // Unused records put in front of this message's text. The first message takes record 0, records
  // 1 to 3 stay free, and this text starts at record 4.
  m.free_before = 3;
  m.carried = fx::CarriedFields{.t_read = 5,
                                .dest_net = -7,
                                .dest_node = 8,
                                .orig_net = 9,
                                .orig_node = 10,
                                .dest_zone = 11,
                                .orig_zone = 12,
                                .cost = 13,
                                .net_attr = 0x81};
  // The message under test goes second, so its offsets are also checked against the record size.
  // The first one sets nothing but its number, which leaves its other fields to the builder's
  // defaults and filler.
  d.messages = {fx::Message{.num = 299}, m};
  const fx::Layout base = Build(d);

  const Bytes raw = fx::ReadBytes(base.msg_dir / "MSGHDR.BBS");
  ASSERT_EQ(raw.size(), 2 * kHdrSize);
  const std::size_t h = kHdrSize;  // the second header
  EXPECT_EQ(S16(raw, h + 0), 300);
  EXPECT_EQ(S16(raw, h + 2), -2);
  EXPECT_EQ(S16(raw, h + 4), 301);
  EXPECT_EQ(S16(raw, h + 6), 5);
  EXPECT_EQ(U16(raw, h + 8), 4) << "after the first message's record and three free ones";
  EXPECT_EQ(S16(raw, h + 10), 2);
  EXPECT_EQ(S16(raw, h + 12), -7);
  EXPECT_EQ(S16(raw, h + 18), 10);
  EXPECT_EQ(raw[h + 20], 11);
  EXPECT_EQ(raw[h + 21], 12);
  EXPECT_EQ(S16(raw, h + 22), 13);
  EXPECT_EQ(raw[h + 24], kAttrReceived | 0x40);
  EXPECT_EQ(raw[h + 25], 0x81);
  EXPECT_EQ(raw[h + 26], 7);
  EXPECT_EQ(Str(raw, h + 27), "09:30");
  EXPECT_EQ(Str(raw, h + 33), "03-05-24");
  EXPECT_EQ(Str(raw, h + 42), "Bob Brandt");
  EXPECT_EQ(Str(raw, h + 78), "Ann");
  EXPECT_EQ(Str(raw, h + 114), "Re: Modems");
  // The tails after the used lengths hold filler, different per header.
  for (std::size_t at = h + 114 + 1 + 10; at < 2 * kHdrSize; ++at) EXPECT_NE(raw[at], 0) << at;
  // Bytes 62 to 77 of each header are the end of the field that starts at 42. "Bob Brandt" uses
  // that field up to byte 52, so what is compared here is filler, and it must not repeat from one
  // header to the next.
  EXPECT_NE(Bytes(raw.begin() + 42 + 20, raw.begin() + 78), Bytes(raw.begin() + h + 42 + 20, raw.begin() + h + 78));
  // Fields left out still carry non-zero values.
  EXPECT_NE(S16(raw, 12), 0);
  EXPECT_NE(raw[25], 0);

  const Bytes text = fx::ReadBytes(base.msg_dir / "MSGTXT.BBS");
  // One record for the first message, three free ones and two for the second message make six.
  ASSERT_EQ(text.size(), 6 * kTxtSize);
  EXPECT_EQ(Str(text, 4 * kTxtSize), "one");
  EXPECT_EQ(Str(text, 5 * kTxtSize), "two");
  // "two" fills the length byte and three characters, so this is the first byte after the used
  // part; it must hold filler, not zero.
  EXPECT_NE(text[5 * kTxtSize + 1 + 3], 0);
  // The records kept in the returned layout must match the file byte for byte, filler included,
  // because other tests compare against the layout instead of reading the files again.
  EXPECT_EQ(fx::BytesOf(base.texts), text);
}

struct TextCase {
  const char* name;
  fx::TextOrder order;
  // Zero-based message positions in the order their texts are laid; left empty for the orders that
  // do not use it.
  std::vector<std::size_t> custom;
  std::vector<int> start;  // expected StartRec per header
  std::vector<int> count;  // expected NumRecs per header
  std::size_t records;     // expected size of MSGTXT.BBS
};

// In header order record 0 is free, message 1 takes 1 and 2, message 2 takes 3 to 5, and the empty
// message 4 gets the next position, 6. Reversed, message 4 gets 0, message 2 takes 0 to 2, record
// 3 is free and message 1 takes 4 and 5. The custom order lays message 2 first, then 4, then 1, so
// message 4 gets 3. Each way six records are laid and two free ones follow, which makes eight.
TEST_F(BuilderTest, TextsAreLaidInTheChosenOrder) {
  // Message 1 has two records and one free record in front; message 2 three
  // records; message 3 points into message 2's text with a bad length;
  // message 4 has no text.
  const std::vector<TextCase> cases = {
      {"header order", fx::TextOrder::kHeaderOrder, {}, {1, 3, 4, 6}, {2, 3, 9, 0}, 8},
      {"reverse", fx::TextOrder::kReverse, {}, {4, 0, 4, 0}, {2, 3, 9, 0}, 8},
      {"custom", fx::TextOrder::kCustom, {1, 3, 0, 2}, {4, 0, 4, 3}, {2, 3, 9, 0}, 8},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    fx::Description d;
    // Message 3 gives start_rec and num_recs outright, so they are written as they stand, 4 and 9,
    // in each order. Its text_records of 0 keeps it from taking up room in the text file, so it
    // does not move the others.
    d.messages = {{.num = 1, .text_records = 2, .free_before = 1},
                  {.num = 2, .text = {"a", "b", "c"}},
                  {.num = 3, .text_records = 0, .start_rec = 4, .num_recs = 9},
                  {.num = 4, .text_records = 0}};
    d.settings.text_order = c.order;
    d.settings.custom_text_order = c.custom;
    d.settings.free_text_at_end = 2;
    const fx::Layout base = Build(d);
    const auto headers = fx::ReadRecords<HdrRecord>(base.MsgFile("MSGHDR.BBS"));
    const auto texts = fx::ReadRecords<MsgTxtRecord>(base.MsgFile("MSGTXT.BBS"));
    // This has to be an ASSERT: the loop below indexes the four-element expectation lists by
    // header position.
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(texts.size(), c.records);
    for (std::size_t i = 0; i < headers.size(); ++i) {
      EXPECT_EQ(headers[i].StartRec.Get(), c.start[i]) << "header " << i;
      EXPECT_EQ(headers[i].NumRecs.Get(), c.count[i]) << "header " << i;
    }
    // Message 2's text is where its header says, whatever the order.
    const int at = c.start[1];
    // The first and third records of message 2 are enough to show that its three records lie
    // together and in line order.
    EXPECT_EQ(fx::Text(texts.at(at)), "a");
    EXPECT_EQ(fx::Text(texts.at(at + 2)), "c");
    // rfind with position 0 can match only at the very start, so this is a prefix test. Message 1
    // gave a record count but no text, and the builder makes up a line that names the message and
    // the record.
    EXPECT_EQ(fx::Text(texts.at(c.start[0])).rfind("Message 1, record 1 of 2", 0), 0u);
  }
}

struct ConfigCase {
  const char* name;
  fx::ConfigPlace place;
  fx::MsgPathForm form;
  bool in_work;
  bool in_sys;
  // A function, not a string, because the expected path contains the temporary directory, which is
  // known only once the board is built. The lambdas in the table capture nothing and so convert to
  // a plain function pointer.
  std::string (*expected)(const fx::Layout&);
};

TEST_F(BuilderTest, ConfigFileHoldsMsgPathAtOffset822) {
  const std::vector<ConfigCase> cases = {
      {"sys, absolute", fx::ConfigPlace::kSysDir, fx::MsgPathForm::kAbsolute, false, true,
       [](const fx::Layout& l) { return l.msg_dir.string() + "/"; }},
      {"work, no separator", fx::ConfigPlace::kWorkDir, fx::MsgPathForm::kNoTrailingSeparator, true, false,
       [](const fx::Layout& l) { return l.msg_dir.string(); }},
      {"both, backslashes", fx::ConfigPlace::kBoth, fx::MsgPathForm::kBackslashes, true, true,
       [](const fx::Layout& l) {
         std::string s = l.msg_dir.string() + "/";
         // Every separator is turned, those in the leading part of the path too, not just the last
         // one.
         for (char& c : s) c = c == '/' ? '\\' : c;
         return s;
       }},
      {"sys, relative", fx::ConfigPlace::kSysDir, fx::MsgPathForm::kRelative, false, true,
       [](const fx::Layout&) { return std::string("../msg/"); }},
      {"sys, relative backslashes", fx::ConfigPlace::kSysDir, fx::MsgPathForm::kRelativeBackslashes, false, true,
       [](const fx::Layout&) { return std::string("..\\msg\\"); }},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, not the fixture's: a MORVACFG.DAT left by an earlier case would
    // upset the checks on where the file must not exist.
    fx::TempDir dir;
    fx::Description d;
    d.settings.config_place = c.place;
    d.settings.msg_path_form = c.form;
    const fx::Layout base = fx::Build(d, dir.path());
    EXPECT_EQ(base.msg_path, c.expected(base));
    EXPECT_EQ(fs::exists(base.work_dir / "MORVACFG.DAT"), c.in_work);
    EXPECT_EQ(fs::exists(base.sys_dir / "MORVACFG.DAT"), c.in_sys);
    // Reads the copy in the system directory if the case has one, otherwise the one in the work
    // directory. Where both are written, the contents of the work copy are not looked at here; the
    // next test reads both.
    const Bytes raw = fx::ReadBytes((c.in_sys ? base.sys_dir : base.work_dir) / "MORVACFG.DAT");
    ASSERT_EQ(raw.size(), kConfigSize);
    EXPECT_EQ(Str(raw, 822), c.expected(base));
    EXPECT_NE(raw[821], 0);
    // raw[822] is the path's length, so this is the byte just behind its last character. For
    // "../msg/", seven characters long, that is byte 830.
    EXPECT_NE(raw[822 + 1 + raw[822]], 0) << "filler after the used length";
    EXPECT_NE(raw[kConfigSize - 1], 0);
  }
}

// A path given outright is written as it is, and the copy in the system directory can be given a
// different one. Cutting the file to 830 bytes leaves bytes 823 to 829, seven characters, for the
// path.
TEST_F(BuilderTest, ConfigFileVariants) {
  fx::Description d;
  d.settings.config_place = fx::ConfigPlace::kBoth;
  d.settings.msg_path = "C:\\MSG";
  d.settings.sys_config_msg_path = "D:\\OTHER\\";
  d.settings.config_bytes = 830;
  const fx::Layout base = Build(d);
  const Bytes work = fx::ReadBytes(base.work_dir / "MORVACFG.DAT");
  const Bytes sys = fx::ReadBytes(base.sys_dir / "MORVACFG.DAT");
  ASSERT_EQ(work.size(), 830u);
  ASSERT_EQ(sys.size(), 830u);
  EXPECT_EQ(work[822], 6);
  EXPECT_EQ(std::string(work.begin() + 823, work.begin() + 829), "C:\\MSG");
  // The length byte still says 9 although only seven of the characters made it into the file.
  // "C:\\MSG" has six and fits whole.
  EXPECT_EQ(sys[822], 9);
  EXPECT_EQ(std::string(sys.begin() + 823, sys.begin() + 830), "D:\\OTHE") << "cut after 830 bytes";
}

// Describes boards 3 and 200 only, and a second user without a name, to see what the builder puts
// into records and fields the description leaves out.
TEST_F(BuilderTest, BoardsUsersAndLastReadRecords) {
  fx::Description d;
  d.boards = {{.number = 3, .name = "Chat", .keep_cnt = 50, .kill_rcvd = 7, .kill_old = 400},
              {.number = 200, .kill_old = 1, .patch = [](BoardRecord& r) { r.Group = 9; }}};
  d.users = {{.name = "Ann", .high_msg_read = 1234, .last_read = {{1, 11}, {200, 65535}}},
             {.high_msg_read = 7, .patch = [](UserRecord& r) { r.SecLvl = 100; }}};
  // One more than the two users, so that a record without a user gets written.
  d.settings.lastread_records = 3;
  const fx::Layout base = Build(d);

  const Bytes cfg = fx::ReadBytes(base.sys_dir / "MSGCFG.DAT");
  // The file runs from board 1 to the highest one with no gaps, and board n lies at (n - 1) *
  // kBoardSize; hence board 3 starts after two records and board 200 after 199.
  ASSERT_EQ(cfg.size(), 200 * kBoardSize);
  const std::size_t b3 = 2 * kBoardSize;
  EXPECT_EQ(Str(cfg, b3), "Chat");
  EXPECT_EQ(U16(cfg, b3 + 106), 50);
  EXPECT_EQ(U16(cfg, b3 + 108), 7);
  EXPECT_EQ(U16(cfg, b3 + 110), 400);
  EXPECT_EQ(Str(cfg, 199 * kBoardSize), "Board 200");
  EXPECT_EQ(U16(cfg, 199 * kBoardSize + 110), 1);
  EXPECT_EQ(cfg[199 * kBoardSize + 138], 9);
  EXPECT_EQ(Str(cfg, 0), "Board 1") << "a board not described has a record with its rules off";
  // The three limits are joined with OR, so the result is zero only if each of them is.
  EXPECT_EQ(U16(cfg, 106) | U16(cfg, 108) | U16(cfg, 110), 0);
  EXPECT_NE(cfg[139], 0) << "Spare holds filler";

  const Bytes users = fx::ReadBytes(base.msg_dir / "USERS.BBS");
  ASSERT_EQ(users.size(), 2 * kUserSize);
  EXPECT_EQ(Str(users, 0), "Ann");
  EXPECT_EQ(U16(users, 130), 1234);
  // A user without a name is called after their place in the list, counted from 1.
  EXPECT_EQ(Str(users, kUserSize), "User 2");
  EXPECT_EQ(U16(users, kUserSize + 130), 7);
  EXPECT_EQ(U16(users, kUserSize + 132), 100);
  EXPECT_NE(users, Bytes(users.size(), 0));

  const Bytes last = fx::ReadBytes(base.msg_dir / "LASTREAD.BBS");
  ASSERT_EQ(last.size(), 3 * kLastReadSize) << "the third record pads past the users";
  EXPECT_EQ(U16(last, 0), 11);
  EXPECT_EQ(U16(last, 2), 0);
  // Each board has two bytes, so board 200 lies at 2 * 199 = 398. 65535 shows that the full
  // unsigned range is kept.
  EXPECT_EQ(U16(last, 398), 65535);
  // Unlike the other files, this one gets no filler: the second user, who has read nothing, and
  // the padding record are both zero throughout.
  EXPECT_EQ(Bytes(last.begin() + kLastReadSize, last.end()), Bytes(2 * kLastReadSize, 0));
}

TEST_F(BuilderTest, IndexFilesFollowTheHeaders) {
  fx::Description d;
  // The headers cover the odd cases: numbers out of order, a deleted message numbered 0 on board
  // 0, a received one, a board number past 200, and a name of exactly 35 characters, which fills
  // its field.
  d.messages = {{.num = 5, .board = 2, .to = "Bob"},
                {.num = 0, .board = 0, .attr = kAttrDeleted, .to = "Eva"},
                {.num = 3, .board = 2, .attr = kAttrReceived, .to = "Carla"},
                {.num = 9, .board = 201, .to = "Dieter"},
                {.num = 4, .board = 200, .to = "Maximilian Bartholomew Featherstone"}};
  const fx::Layout all = Build(d);
  const auto idx = fx::ReadRecords<IdxRecord>(all.MsgFile("MSGIDX.BBS"));
  const auto to = fx::ReadRecords<MsgToIdxRecord>(all.MsgFile("MSGTOIDX.BBS"));
  const Bytes info = fx::ReadBytes(all.MsgFile("MSGINFO.BBS"));
  ASSERT_EQ(idx.size(), 5u);
  EXPECT_EQ(idx[3].MsgNum.Get(), 9);
  EXPECT_EQ(idx[3].Board, 201);
  // A received message is listed under a fixed marker in place of its addressee, while the deleted
  // one keeps its name. The 35-character name must come back uncut.
  EXPECT_EQ(fx::Texts(to),
            (std::vector<std::string>{"Bob", "Eva", "* Received *", "Dieter", "Maximilian Bartholomew Featherstone"}));
  ASSERT_EQ(info.size(), kInfoSize);
  // Going through 5, 0, 3, 9, 4, the lowest number falls to 0 at the second header, is replaced by
  // 3 at the third, and stays there.
  EXPECT_EQ(S16(info, 0), 3) << "LowMsg starts again after the header numbered 0";
  EXPECT_EQ(S16(info, 2), 9);
  // The total covers every header, including the deleted one and the one on board 201.
  EXPECT_EQ(S16(info, 4), 5);
  // The per-board counts start at offset 6 with two bytes each, board n at 6 + 2 * (n - 1). Board
  // 2 has messages 5 and 3.
  EXPECT_EQ(S16(info, 6 + 2 * 1), 2);
  EXPECT_EQ(S16(info, 6 + 2 * 199), 1);
  // Board 1 has no messages; the header on board 0 must not be counted in its place.
  EXPECT_EQ(S16(info, 6), 0);
  EXPECT_NE(to[0].chars[3], 0) << "filler after the name";

  // The same headers counted as the board software keeps them.
  d.settings.info_counts = fx::InfoCounts::kLiveMessages;
  d.settings.write_index = false;
  d.settings.lower_case_names = true;
  // A second root, because the first still holds MSGIDX.BBS and the other upper-case names, which
  // would spoil the checks on the missing index and on the lower-case files.
  fx::TempDir other;
  const fx::Layout live = fx::Build(d, other.path());
  EXPECT_FALSE(fx::FindFile(live.msg_dir, "MSGIDX.BBS"));
  EXPECT_TRUE(fs::exists(live.msg_dir / "msghdr.bbs"));
  EXPECT_EQ(live.MsgFile("MSGINFO.BBS"), live.msg_dir / "msginfo.bbs");
  const Bytes live_info = fx::ReadBytes(live.MsgFile("MSGINFO.BBS"));
  // With live counting the deleted header and the one on board 201 drop out. That leaves 5, 3 and
  // 4: lowest 3, highest 5, three in all. The received message still counts.
  EXPECT_EQ(S16(live_info, 0), 3);
  EXPECT_EQ(S16(live_info, 2), 5);
  EXPECT_EQ(S16(live_info, 4), 3);
  EXPECT_EQ(S16(live_info, 6 + 2 * 1), 2);

  // Counts given outright are written as given.
  InfoRecord given{};
  given.HighMsg = 77;
  // A count no set of headers could produce, which shows that the record is taken over without
  // being worked out or corrected.
  given.ActiveMsgs[4] = -1;
  d.settings.info = given;
  // Builds over the files of the previous build, so the old MSGINFO.BBS has to be replaced. It is
  // written even though write_index is still off.
  const fx::Layout fixed = fx::Build(d, other.path());
  EXPECT_EQ(fx::ReadBytes(fixed.MsgFile("MSGINFO.BBS")), fx::BytesOf(given));
}

// The rule for the lowest number on its own: the running minimum is replaced by the next number
// whenever it is zero. 5, 0, 3 therefore ends at 3, but 5, 3, 0 ends at 0, since nothing follows
// to replace it. The highest number is a plain maximum, and without headers both are 0.
TEST(ExpectedIndex, LowestNumberRestartsOnlyWhileZero) {
  const auto low_high = [](const std::vector<int>& nums) {
    std::vector<HdrRecord> headers;
    for (int n : nums) {
      HdrRecord h{};
      h.MsgNum = static_cast<std::int16_t>(n);
      headers.push_back(h);
    }
    const InfoRecord info = fx::ExpectedIndex(headers).info;
    return std::pair<int, int>(info.LowMsg, info.HighMsg);
  };
  EXPECT_EQ(low_high({5, 0, 3}), std::make_pair(3, 5));
  EXPECT_EQ(low_high({5, 3, 0}), std::make_pair(0, 5));
  EXPECT_EQ(low_high({}), std::make_pair(0, 0));
}

// Each description breaks one limit, mostly by the smallest step: 65536 does not fit an unsigned
// 16-bit field, nor 32768 a signed one, and board 5 has no place among four records. The custom
// order {1, 1} lays the second message twice and the first not at all. The builder must throw
// instead of cutting or wrapping the value.
TEST_F(BuilderTest, DescriptionsTheFilesCannotHoldAreRefused) {
  const std::vector<std::pair<const char*, fx::Description>> cases = {
      {"subject of 73", {.messages = {{.subject = std::string(73, 's')}}}},
      {"name of 36", {.users = {{.name = std::string(36, 'n')}}}},
      {"StartRec past 65535", {.messages = {{.start_rec = 65536}}}},
      {"number past 32767", {.messages = {{.num = 32768}}}},
      {"board without a record", {.boards = {{.number = 5}}, .settings = {.msgcfg_records = 4}}},
      {"MsgPath of 67", {.settings = {.msg_path = std::string(67, 'p')}}},
      {"custom order missing a message",
       {.messages = {{.num = 1}, {.num = 2}},
        .settings = {.text_order = fx::TextOrder::kCustom, .custom_text_order = {1, 1}}}},
  };
  for (const auto& [name, d] : cases) {
    EXPECT_THROW(Build(d), std::invalid_argument) << name;
  }
}

// Two builds from seed 11 must agree byte for byte and one from seed 12 must differ, so a failing
// random board can be made again from its seed. MORVACFG.DAT is not among the files compared,
// since an absolute MsgPath in it differs with the directory.
TEST(RandomBoard, SameSeedSameFilesAndEveryKindOfMessage) {
  fx::RandomOptions options;
  options.messages = 400;
  options.today = kToday;
  fx::TempDir a, b, c;
  const fx::Layout first = fx::Build(fx::RandomBoard(11, options), a.path());
  const fx::Layout again = fx::Build(fx::RandomBoard(11, options), b.path());
  const fx::Layout other = fx::Build(fx::RandomBoard(12, options), c.path());
  for (const char* name :
       {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS", "USERS.BBS", "LASTREAD.BBS"}) {
    EXPECT_EQ(fx::ReadBytes(first.MsgFile(name)), fx::ReadBytes(again.MsgFile(name))) << name;
  }
  EXPECT_EQ(fx::ReadBytes(first.SysFile("MSGCFG.DAT")), fx::ReadBytes(again.SysFile("MSGCFG.DAT")));
  EXPECT_NE(fx::ReadBytes(first.MsgFile("MSGHDR.BBS")), fx::ReadBytes(other.MsgFile("MSGHDR.BBS")));

  const std::vector<HdrRecord>& h = first.headers;
  ASSERT_EQ(h.size(), 400u);
  // Three text records for each message when the options name no number.
  EXPECT_EQ(first.texts.size(), 1200u);
  int deleted = 0, received = 0, replies = 0, gaps = 0, out_of_order = 0, overlapping = 0;
  // The text records claimed so far by the headers already visited, across the whole board.
  std::set<int> claimed;
  for (std::size_t i = 0; i < h.size(); ++i) {
    deleted += h[i].IsDeleted();
    received += h[i].IsReceived();
    replies += h[i].ReplyTo != 0;
    if (i > 0) {
      // Numbers must rise strictly, with holes allowed: 7 after 5 counts as a gap, 6 after 5 does
      // not.
      EXPECT_LT(h[i - 1].MsgNum.Get(), h[i].MsgNum.Get());
      gaps += h[i].MsgNum - h[i - 1].MsgNum > 1;
      out_of_order += h[i].StartRec < h[i - 1].StartRec;
    }
    bool overlaps = false;
    // StartRec 4 with NumRecs 3 claims records 4, 5 and 6. The maximum with 0 makes a negative
    // count claim nothing, and the int counter cannot wrap at 65535 as a 16-bit one would.
    for (int r = h[i].StartRec; r < h[i].StartRec + std::max<int>(h[i].NumRecs, 0); ++r) {
      // insert reports false in second when the record was claimed before. |= does not
      // short-circuit, so the remaining records are still entered after the first overlap is
      // found.
      overlaps |= !claimed.insert(r).second;
    }
    overlapping += overlaps;
  }
  // The floors below make sure each kind of message turns up often enough for tests on random
  // boards to meet it. The seed is fixed, so the tallies change only when the generator does.
  EXPECT_GT(deleted, 10);
  EXPECT_GT(received, 40);
  EXPECT_GT(replies, 50);
  EXPECT_GT(gaps, 20);
  EXPECT_GT(out_of_order, 3);
  EXPECT_GT(overlapping, 2);
  EXPECT_EQ(first.users.size(), 8u);
  EXPECT_EQ(first.last_read.size(), 8u);
}

TEST(RandomBoard, MaximalBaseFitsTheFormat) {
  fx::RandomOptions options;
  options.messages = 32767;
  options.text_records = 65535;
  options.boards = 200;
  options.today = kToday;
  fx::TempDir dir;
  const fx::Layout base = fx::Build(fx::RandomBoard(3, options), dir.path());
  EXPECT_EQ(fs::file_size(base.MsgFile("MSGHDR.BBS")), 32767 * kHdrSize);
  EXPECT_EQ(fs::file_size(base.MsgFile("MSGTXT.BBS")), 65535 * kTxtSize);
  EXPECT_EQ(base.headers.back().MsgNum.Get(), 32767);

  options.messages = 50;
  options.text_records = 0;
  options.past_renumber_threshold = true;
  EXPECT_GT(fx::RandomBoard(3, options).messages.back().num, kAutoRenumberAbove);
}

#ifdef _WIN32
// The runner, driven through the command interpreter and the test build.
fs::path CommandInterpreter() {
  const char* root = std::getenv("SystemRoot");
  return fs::path(root != nullptr ? root : "C:\\windows") / "system32" / "cmd.exe";
}

TEST(RunProgram, ReportsExitCodeAndBothStreams) {
  fx::TempDir dir;
  fx::WriteBytes(dir.path() / "out.txt", {'a', 0xFE, 'b'});
  fx::WriteBytes(dir.path() / "err.txt", {'o', 'o', 'p', 's'});
  // The string for the first case is split after \xFE because a hex escape takes in as many hex
  // digits as follow, and the b would become part of it. 0xFE is not valid UTF-8, so output must
  // come through as raw bytes.
  const struct {
    const char* command;
    int exit_code;
    const char* out;  // nullptr: the current directory's name is in it
    const char* err;
  } cases[] = {
      {"type out.txt& type err.txt 1>&2& exit 3", 3,
       "a\xFE"
       "b",
       "oops"},
      {"echo [%MORVA%][%DROVANE_FAULT%][%HOME%]", 0, "[/x/sys][7][%HOME%]\r\n", ""},
      {"cd", 0, nullptr, ""},
      {"more & echo end", 0, "end\r\n", ""},
  };
  // cmd leaves %HOME% as typed when the variable is not set, so that case expects the two given
  // variables and no HOME in the program's environment. more reads standard input; "end" alone,
  // and without delay, means the input was empty and already at its end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fx::RunOptions options;
    options.env = {{"MORVA", "/x/sys"}, {"DROVANE_FAULT", "7"}};
    options.cwd = dir.path();
    const fx::RunResult run = fx::RunProgram(CommandInterpreter(), {"/c", c.command}, options);
    EXPECT_TRUE(run.Exited(c.exit_code)) << run;
    if (c.out != nullptr) {
      EXPECT_EQ(run.out, c.out);
    } else {
      // Looks for the last path component only, so the rest of the path may be spelled differently
      // from the one the test holds.
      EXPECT_NE(run.out.find(dir.path().filename().string()), std::string::npos) << run;
    }
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(RunProgram, TimeoutsLargeOutputAndStartFailures) {
  fx::TempDir dir;
  // A run held at its first operation until a file goes that nobody
  // removes: the timeout ends it.
  fx::RunOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  quick.env = {{"DROVANE_FAULT", "pause:1"}, {"DROVANE_FAULT_PAUSE", (dir.path() / "paused").string()}};
  quick.cwd = dir.path();
  const fx::RunResult hung = fx::RunProgram(DROVANE_FAULTY_BINARY, {"-I"}, quick);
  // Here a run ended by the timeout reports timed_out and exit code -1 but no signal, and Exited
  // is false for it. In the shell version of this test the signal is reported as well.
  EXPECT_TRUE(hung.timed_out);
  EXPECT_FALSE(hung.signaled);
  EXPECT_EQ(hung.exit_code, -1);
  EXPECT_FALSE(hung.Exited(0));

  // Both pipes filled past their buffers must not stall the run.
  fx::WriteBytes(dir.path() / "big", std::vector<std::uint8_t>(3000000, 'z'));
  fx::RunOptions here;
  here.cwd = dir.path();
  // The two commands run one after the other, standard error first. A runner that read standard
  // output to its end before touching standard error would wait forever on a program blocked on
  // the full other pipe.
  const fx::RunResult big = fx::RunProgram(CommandInterpreter(), {"/c", "type big 1>&2& type big"}, here);
  EXPECT_TRUE(big.Exited(0));
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.err.size(), 3000000u);

  // A program that cannot be started throws; it must not look like a run that ended with some exit
  // code.
  EXPECT_THROW(fx::RunProgram("C:/nonexistent/program.exe", {}), std::runtime_error);
  fx::RunOptions nowhere;
  nowhere.cwd = "C:/nonexistent/dir";
  EXPECT_THROW(fx::RunProgram(CommandInterpreter(), {"/c", "exit 0"}, nowhere), std::runtime_error);
}

// Arguments reach the program as given: blanks, quotes and backslashes
// survive the command line the runner builds (the tool names each unknown
// switch on standard error as it got it).
TEST(RunProgram, ArgumentsArriveWhole) {
  // The hard cases of Windows quoting: a blank, a backslash at the end, a quote in the middle, and
  // two backslashes right before a quote. Backslashes count as escapes only in front of a quote,
  // so the last argument needs them doubled and the second does not.
  const std::vector<std::string> args = {"-a b", "-tail\\", "-q\"uote", "-b\\\\\"c d"};
  const fx::RunResult run = fx::RunDrovane(args);
  EXPECT_FALSE(run.timed_out) << run;
  for (const std::string& arg : args) {
    EXPECT_NE(run.err.find("drovane: unknown argument " + arg + ": ignored\n"), std::string::npos) << arg << "\n"
                                                                                                   << run;
  }
}
#else
// The runner, driven through the shell.
struct ShellCase {
  const char* script;
  int exit_code;
  // nullptr stands for the working directory followed by a line feed, which is known only at run
  // time.
  const char* out;
  const char* err;
};

TEST(RunProgram, ReportsExitCodeAndBothStreams) {
  fx::TempDir dir;
  // pwd prints the directory with symbolic links resolved, and the temporary directory may be
  // reached through one, so the expected path is resolved too.
  const std::string cwd = fs::canonical(dir.path()).string();
  const std::vector<ShellCase> cases = {
      {"printf 'a\\376b'; printf 'oops' >&2; exit 3", 3,
       "a\xFE"
       "b",
       "oops"},
      {"echo \"[$MORVA][$DROVANE_FAULT][${HOME-unset}]\"", 0, "[/x/sys][7][unset]\n", ""},
      {"pwd", 0, nullptr, ""},
      {"cat; echo end", 0, "end\n", ""},
      {"if (: </dev/tty) 2>/dev/null; then echo tty; else echo none; fi", 0, "none\n", ""},
  };
  // The scripts also check what the program does not get: HOME is unset although the test itself
  // may have it, cat ends at once because standard input is empty, and /dev/tty cannot be opened
  // because there is no controlling terminal. The octal \376 in the first script is the byte 0xFE.
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.script);
    fx::RunOptions options;
    options.env = {{"MORVA", "/x/sys"}, {"DROVANE_FAULT", "7"}};
    options.cwd = dir.path();
    const fx::RunResult run = fx::RunProgram("/bin/sh", {"-c", c.script}, options);
    EXPECT_TRUE(run.Exited(c.exit_code)) << run;
    EXPECT_EQ(run.out, c.out ? std::string(c.out) : cwd + "\n");
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(RunProgram, SignalsTimeoutsLargeOutputAndStartFailures) {
  // $$ is the shell's own process number, so the program ends by a signal and not with an exit
  // code. That must be told apart from both a timeout and a normal exit.
  const fx::RunResult killed = fx::RunProgram("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_FALSE(killed.timed_out);
  EXPECT_FALSE(killed.Exited(0));

  fx::RunOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  const fx::RunResult hung = fx::RunProgram("/bin/sh", {"-c", "echo start; sleep 30"}, quick);
  EXPECT_TRUE(hung.timed_out);
  EXPECT_TRUE(hung.signaled);
  // What was written before the timeout is kept, so a hung run can still be looked into. The sleep
  // is far longer than the 300 ms limit, so the script cannot end by itself first.
  EXPECT_EQ(hung.out, "start\n");

  // Both pipes filled past their buffers at once must not stall the run.
  const fx::RunResult big =
      fx::RunProgram("/bin/sh", {"-c", "head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait"});
  // The shell's wait holds it until the writer in the background is done, so both streams are
  // complete when it exits.
  EXPECT_TRUE(big.Exited(0));
  EXPECT_EQ(big.out.size(), 3000000u);
  EXPECT_EQ(big.err.size(), 3000000u);

  EXPECT_THROW(fx::RunProgram("/nonexistent/program", {}), std::runtime_error);
  // The program exists here; it is the working directory that does not, and that must count as a
  // failure to start.
  fx::RunOptions nowhere;
  nowhere.cwd = "/nonexistent/dir";
  EXPECT_THROW(fx::RunProgram("/bin/sh", {"-c", "true"}, nowhere), std::runtime_error);
}

#endif

TEST(TempDir, RemovedWithContentsEvenWhenLockedDown) {
  fs::path kept;
  {
    fx::TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
    fs::create_directories(kept / "a" / "b");
    fx::WriteBytes(kept / "a" / "b" / "f", {1, 2, 3});
    // Without execute permission the directory cannot be entered, so for an ordinary user b and f
    // cannot be deleted until the permissions are given back. The TempDir has to do that itself
    // when it goes out of scope at the end of this block.
    fs::permissions(kept / "a", fs::perms::owner_read);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(RunDrovane, NoArgumentsShowsTheHelpScreen) {
  const fx::RunResult run = fx::RunDrovane({});
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(run.out.rfind("DROVANE ", 0), 0u) << run;
  EXPECT_NE(run.out.find(" COMMAND SWITCHES:"), std::string::npos) << run;
  EXPECT_NE(run.out.find("-p........Tells Drovane to pack the message base."), std::string::npos) << run;
  EXPECT_EQ(run.err, "");
}

// A built board is one the tool finds and reads, however MsgPath is spelled
// and wherever MORVACFG.DAT lies: the index rebuild writes back the index
// files the builder wrote.
TEST(RunDrovane, IndexRebuildOnBuiltBoardsMatchesTheBuilder) {
  const std::vector<std::pair<fx::ConfigPlace, fx::MsgPathForm>> cases = {
      {fx::ConfigPlace::kSysDir, fx::MsgPathForm::kAbsolute},
      {fx::ConfigPlace::kWorkDir, fx::MsgPathForm::kNoTrailingSeparator},
      {fx::ConfigPlace::kBoth, fx::MsgPathForm::kBackslashes},
      {fx::ConfigPlace::kSysDir, fx::MsgPathForm::kRelative},
  };
  for (const auto& [place, form] : cases) {
    fx::TempDir dir;
    fx::RandomOptions options;
    options.messages = 60;
    options.today = kToday;
    fx::Description d = fx::RandomBoard(5, options);
    d.settings.config_place = place;
    d.settings.msg_path_form = form;
    // MSGINFO.BBS is compared whole below, and the rebuild counts every header, so the builder has
    // to count the same way. Its live counts would leave out deleted messages.
    d.settings.info_counts = fx::InfoCounts::kAllHeaders;
    const fx::Layout base = fx::Build(d, dir.path());
    SCOPED_TRACE(base.msg_path);
    const fx::RunResult run = fx::RunDrovane(base, {"-I"});
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(fx::BytesOf(fx::ReadRecords<IdxRecord>(base.MsgFile("MSGIDX.BBS"))), fx::BytesOf(base.idx));
    // Compared as text, unlike the other files: the builder puts filler behind the names, and
    // those bytes need not match what the tool writes there.
    EXPECT_EQ(fx::Texts(fx::ReadRecords<MsgToIdxRecord>(base.MsgFile("MSGTOIDX.BBS"))), fx::Texts(base.to_idx));
    EXPECT_EQ(fx::ReadBytes(base.MsgFile("MSGINFO.BBS")), fx::BytesOf(*base.info));
    // The rebuild must leave the headers as they were.
    EXPECT_EQ(fx::ReadBytes(base.MsgFile("MSGHDR.BBS")), fx::BytesOf(base.headers));
  }
}

// A link planted under the name of a board file or directory is removed,
// never written through: what it points to keeps its bytes and nothing
// lands outside the root.
enum class LinkTarget { kFile, kDirectory, kNowhere };

TEST(BuildFreshFiles, PlantedLinksAreReplacedNotFollowed) {
#ifdef _WIN32
  // Returns from the test at once, so nothing below runs on Windows.
  GTEST_SKIP() << "planted links are the host's: wine cannot make them, and follows them";
#endif
  const struct {
    const char* name;
    LinkTarget target;
  } cases[] = {
      {"msg/MSGHDR.BBS", LinkTarget::kFile},    {"msg/MSGTXT.BBS", LinkTarget::kFile},
      {"msg/MSGIDX.BBS", LinkTarget::kNowhere}, {"msg/MSGTOIDX.BBS", LinkTarget::kFile},
      {"msg/MSGINFO.BBS", LinkTarget::kFile},   {"msg/USERS.BBS", LinkTarget::kFile},
      {"msg/LASTREAD.BBS", LinkTarget::kFile},  {"sys/MORVACFG.DAT", LinkTarget::kFile},
      {"sys/MSGCFG.DAT", LinkTarget::kNowhere}, {"msg", LinkTarget::kDirectory},
      {"sys", LinkTarget::kDirectory},          {"work", LinkTarget::kDirectory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path root = dir.path() / "board";
    const fs::path victim = dir.path() / "victim";
    const fs::path elsewhere = dir.path() / "elsewhere";
    const Bytes secret = {'k', 'e', 'e', 'p'};
    fx::WriteBytes(victim, secret);
    fs::create_directories(elsewhere);
    const fs::path planted = root / c.name;
    // Creates just the directory above the link: the root itself for "msg", but root/msg for a
    // file in it. The name to be planted must still be free.
    fs::create_directories(planted.parent_path());
    // The third kind of link dangles. Opening it for writing would create "nowhere", which is how
    // a write through it would be noticed below.
    fs::create_symlink(c.target == LinkTarget::kFile        ? victim
                       : c.target == LinkTarget::kDirectory ? elsewhere
                                                            : dir.path() / "nowhere",
                       planted);
    fx::Description d;
    d.settings.today = kToday;
    // One user with default values, so that USERS.BBS has a record to write where the link lay.
    d.users = {{}};
    const fx::Layout base = fx::Build(d, root);
    EXPECT_EQ(fx::ReadBytes(victim), secret);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    // symlink_status looks at the link itself, while exists follows it. Together the two checks
    // say that the name now belongs to a real file or directory.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(planted)));
    EXPECT_TRUE(fs::exists(planted));
    EXPECT_EQ(fx::ReadBytes(base.msg_dir / "MSGHDR.BBS"), fx::BytesOf(base.headers));
  }
}

// Runs the sample board maker in the given directory, so that a relative "b" on its command line
// lands inside the test's own directory. On Windows line ends are brought to a single LF, which
// lets the tests compare the same strings everywhere.
fx::RunResult RunMkboard(const std::vector<std::string>& args, const fs::path& cwd) {
  fx::RunOptions options;
  options.cwd = cwd;
  fx::RunResult run = fx::RunProgram(DROVANE_MKBOARD_BINARY, args, options);
#ifdef _WIN32
  // The sample board maker writes through the C library, whose streams are
  // text streams on Windows: each line ends in CR LF there.
  for (std::string* text : {&run.out, &run.err}) {
    // Erasing one character at the match removes the CR and leaves the position on the LF, from
    // where the search goes on.
    for (std::size_t at = text->find("\r\n"); at != std::string::npos; at = text->find("\r\n", at)) text->erase(at, 1);
  }
#endif
  return run;
}

// Headers have a fixed size, so the length of MSGHDR.BBS gives their number.
std::size_t HeadersIn(const fs::path& board) { return fs::file_size(board / "msg" / "MSGHDR.BBS") / kHdrSize; }

// drovane-mkboard reads its options with getopt_long: "--name value",
// "--name=value", in any place, "--" before the directory; a mistake is a
// usage error on standard error, exit code 64, and nothing is written.
TEST(Mkboard, CommandLine) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::size_t headers;  // in b/ when the board is written
    const char* says;     // in the first line of standard error otherwise
  } cases[] = {
      {{"b", "--messages=5"}, 0, 5, ""},
      {{"b", "--messages", "6", "--sound"}, 0, 6, ""},
      {{"--messages", "7", "--seed=3", "b", "--users=2", "--boards=3", "--text-records=30"}, 0, 7, ""},
      {{"--messages=3", "--", "b"}, 0, 3, ""},
      {{"b", "--messages"}, 64, 0, "missing value after --messages"},
      {{"b", "--messages=x"}, 64, 0, "bad value x for --messages"},
      {{"b", "--messages=40000"}, 64, 0, "bad value 40000 for --messages"},
      {{"b", "--boards", "0"}, 64, 0, "bad value 0 for --boards"},
      {{"b", "--bogus"}, 64, 0, "unknown option --bogus"},
      {{"b", "-x"}, 64, 0, "unknown option -x"},
      {{"b", "--sound=yes"}, 64, 0, "--sound takes no value"},
      {{"b", "--force=1"}, 64, 0, "--force takes no value"},
      {{}, 64, 0, "no directory given"},
      {{"b", "c"}, 64, 0, "more than one directory given"},
      {{"--", "b", "--messages=5"}, 64, 0, "more than one directory given"},
      {{"b", "--messages=9", "--text-records=3"}, 64, 0, "--text-records must be at least --messages"},
  };
  // The cases work around both ends of each rule: 40000 is past the highest message number, 0
  // boards is too few, and 9 messages cannot share 3 text records. After "--" even "--messages=5"
  // is a directory name, hence the complaint about a second one.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fx::TempDir dir;
    const fx::RunResult run = RunMkboard(c.args, dir.path());
    ASSERT_TRUE(run.Exited(c.exit_code)) << run;
    if (c.exit_code == 0) {
      EXPECT_EQ(HeadersIn(dir.path() / "b"), c.headers);
      EXPECT_EQ(run.out.rfind("Wrote a sample board", 0), 0u) << run;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.out, "");
      // The message must be the whole first line: the prefix test includes the line feed behind
      // it, so extra words would fail.
      EXPECT_EQ(run.err.rfind(std::string("drovane-mkboard: ") + c.says + "\n", 0), 0u) << run;
      EXPECT_NE(run.err.find("\nusage: drovane-mkboard"), std::string::npos) << run;
      EXPECT_TRUE(fs::is_empty(dir.path())) << "written after a usage error";
    }
  }
}

// The sample board is a board to copy and try things on: the line its maker
// prints packs it as printed, with no drovane on PATH, and a copy of the
// board packs itself, not the board it was copied from.
TEST(Mkboard, TheBoardPacksAsPrintedAndItsCopyPacksItself) {
  fx::TempDir dir;
  // A space, quotes and a dollar sign that the line must quote.
  const fs::path board = dir.path() / "sample 'board' $HOME";
  const fx::RunResult made = RunMkboard({board.string(), "--messages=60", "--seed=5"}, dir.path());
  ASSERT_TRUE(made.Exited(0)) << made;

  const fs::path copy = dir.path() / "copy";
  fs::copy(board, copy, fs::copy_options::recursive);
  const Bytes copied_headers = fx::ReadBytes(copy / "msg" / "MSGHDR.BBS");
  fx::RunOptions in_copy;
  in_copy.env = {{"MORVA", (copy / "sys").string()}};
  in_copy.cwd = copy / "work";
  const Bytes original_headers = fx::ReadBytes(board / "msg" / "MSGHDR.BBS");
  const fx::RunResult packed_copy = fx::RunDrovane({"-P", "-R", "-DEL"}, in_copy);
  ASSERT_TRUE(packed_copy.Exited(0)) << packed_copy;
  EXPECT_NE(fx::ReadBytes(copy / "msg" / "MSGHDR.BBS"), copied_headers) << "the copy was not packed";
  EXPECT_EQ(fx::ReadBytes(board / "msg" / "MSGHDR.BBS"), original_headers) << "the original was packed";

#ifndef _WIN32  // a POSIX shell line
  const std::string lead = "Pack it with:\n  ";
  const std::size_t at = made.out.find(lead);
  ASSERT_NE(at, std::string::npos) << made;
  const std::string line = made.out.substr(at + lead.size(), made.out.find('\n', at + lead.size()) - at - lead.size());
  fx::RunOptions bare;
  bare.env = {{"PATH", "/usr/bin:/bin"}};
  const fx::RunResult packed = fx::RunProgram("/bin/sh", {"-c", line}, bare);
  EXPECT_TRUE(packed.Exited(0)) << line << "\n" << packed;
  EXPECT_NE(packed.out.find("\xFE Packing Complete"), std::string::npos) << packed;
  EXPECT_NE(fx::ReadBytes(board / "msg" / "MSGHDR.BBS"), original_headers) << "the board was not packed";
#endif
}

TEST(Mkboard, HelpAndVersionOnStandardOutput) {
  fx::TempDir dir;
  // Help is given even when a directory is named too, and getopt_long accepts "--hel" because no
  // other option begins that way.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"b", "--help"}, {"--hel"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const fx::RunResult run = RunMkboard(args, dir.path());
    EXPECT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(run.out.rfind("usage: drovane-mkboard", 0), 0u) << run;
    EXPECT_NE(run.out.find("--force"), std::string::npos) << run;
    EXPECT_EQ(run.err, "");
  }
  const fx::RunResult version = RunMkboard({"--version"}, dir.path());
  EXPECT_TRUE(version.Exited(0)) << version;
  EXPECT_EQ(version.out, std::string("drovane-mkboard ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
  // Checked once for all the runs above, which share the directory: the one that named "b" must
  // not have created it.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A directory that holds anything, a live board above all, is refused
// (exit code 73, standard error) unless --force is given; --force replaces
// the board's own files and leaves the others.
TEST(Mkboard, RefusesADirectoryThatHoldsFilesUnlessForced) {
  const Bytes notes = {'n', 'o', 't', 'e', 's'};
  const struct {
    const char* name;
    // std::function, because some of the preparations capture the notes by reference and would not
    // convert to a plain function pointer.
    std::function<void(const fs::path&)> prepare;
    bool force;
    int exit_code;
  } cases[] = {
      {"new directory", [](const fs::path&) {}, false, 0},
      {"empty directory", [](const fs::path& b) { fs::create_directories(b); }, false, 0},
      {"a file", [&](const fs::path& b) { fs::create_directories(b), fx::WriteBytes(b / "notes.txt", notes); }, false,
       73},
      {"an empty subdirectory", [](const fs::path& b) { fs::create_directories(b / "sub"); }, false, 73},
      {"a board",
       [](const fs::path& b) {
         // ASSERT works in this lambda because it returns nothing, but a failure leaves the lambda
         // only; the test itself goes on.
         ASSERT_TRUE(RunMkboard({b.string(), "--messages=30"}, b.parent_path()).Exited(0));
       },
       false, 73},
      {"a board, forced",
       [&](const fs::path& b) {
         ASSERT_TRUE(RunMkboard({b.string(), "--messages=30"}, b.parent_path()).Exited(0));
         fx::WriteBytes(b / "notes.txt", notes);
       },
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fs::path board = dir.path() / "b";
    c.prepare(board);
    // Taken before the run under test, so a board written by that run cannot be mistaken for one
    // that was there already.
    const bool had_board = fs::exists(board / "msg" / "MSGHDR.BBS");
    const Bytes before = had_board ? fx::ReadBytes(board / "msg" / "MSGHDR.BBS") : Bytes{};
    std::vector<std::string> args = {"b", "--messages", "5", "--sound"};
    if (c.force) args.push_back("--force");
    const fx::RunResult run = RunMkboard(args, dir.path());
    ASSERT_TRUE(run.Exited(c.exit_code)) << run;
    if (c.exit_code == 0) {
      // The forced case starts from a board of 30 messages, so 5 shows that the headers were
      // replaced, not kept or added to.
      EXPECT_EQ(HeadersIn(board), 5u);
    } else {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("holds files already"), std::string::npos) << run;
      EXPECT_NE(run.err.find("--force"), std::string::npos) << run;
      if (had_board) {
        EXPECT_EQ(fx::ReadBytes(board / "msg" / "MSGHDR.BBS"), before) << "the live board was changed";
      } else {
        EXPECT_FALSE(fs::exists(board / "msg")) << "written into a refused directory";
      }
    }
    // True for the case with a lone file, which is refused, and for the forced board; in both the
    // file must come through unchanged.
    if (fs::exists(board / "notes.txt")) {
      EXPECT_EQ(fx::ReadBytes(board / "notes.txt"), notes) << "a file that is not the board's was changed";
    }
  }
}

// --force over a directory where links were planted writes a sound board
// and nothing through the links.
TEST(Mkboard, ForcedBoardIsNotWrittenThroughPlantedLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "planted links are the host's: wine cannot make them, and follows them";
#endif
  fx::TempDir dir;
  const fs::path board = dir.path() / "b";
  ASSERT_TRUE(RunMkboard({"b", "--messages=40"}, dir.path()).Exited(0));
  const fs::path victim = dir.path() / "victim";
  const fs::path elsewhere = dir.path() / "elsewhere";
  const Bytes secret = {'k', 'e', 'e', 'p'};
  fx::WriteBytes(victim, secret);
  fs::create_directories(elsewhere);
  fs::remove(board / "msg" / "MSGHDR.BBS");
  fs::create_symlink(victim, board / "msg" / "MSGHDR.BBS");
  // The whole system directory is swapped for a link to an empty one, so a configuration file
  // written through it would turn up in elsewhere.
  fs::remove_all(board / "sys");
  fs::create_directory_symlink(elsewhere, board / "sys");

  // 12 messages where the first board had 40, so the count below cannot come from the old headers.
  const fx::RunResult run = RunMkboard({"b", "--messages=12", "--sound", "--force"}, dir.path());
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_EQ(fx::ReadBytes(victim), secret);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(board / "msg" / "MSGHDR.BBS")));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(board / "sys")));
  EXPECT_EQ(HeadersIn(board), 12u);
  fx::RunOptions options;
  // The check program finds the board as the tool does, through MORVA and the working directory.
  // Exit code 0 means it accepts the board, which is why --sound is given above.
  options.env = {{"MORVA", (board / "sys").string()}};
  options.cwd = board / "work";
  const fx::RunResult check = fx::RunProgram(DROVANE_CHECK_BINARY, {}, options);
  EXPECT_TRUE(check.Exited(0)) << check;
}

// The JSON parser of the tests takes exactly the texts that are JSON, so
// that output which is not JSON fails a test.
TEST(ParseJson, ReadsValidTextsAndRefusesEverythingElse) {
  const fx::Json doc = fx::ParseJson(
      " {\"a\":[1,-2,0,3.5,1e3],\"s\":\"x\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\xC3\xBC\",\"t\":true,"
      "\"f\":false,\"n\":null,\"o\":{},\"e\":[]}\n");
  EXPECT_EQ(doc["a"].size(), 5u);
  EXPECT_EQ(doc["a"][1].Int(), -2);
  // 3.5 is a valid number but not a whole one; Int must throw instead of rounding it.
  EXPECT_THROW(doc["a"][3].Int(), fx::JsonError);
  EXPECT_EQ(doc["s"].Str(), "x\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC3\xBC");
  EXPECT_TRUE(doc["t"].Bool());
  EXPECT_FALSE(doc["f"].Bool());
  EXPECT_TRUE(doc["n"].IsNull());
  EXPECT_EQ(doc["o"].size(), 0u);
  EXPECT_EQ(doc["e"].size(), 0u);
  // A missing key or an index past the end throws and does not yield null, so a misspelled key in
  // a test cannot pass unnoticed.
  EXPECT_THROW(doc["missing"], fx::JsonError);
  EXPECT_THROW(doc["a"][5], fx::JsonError);
  EXPECT_THROW(doc["s"].Int(), fx::JsonError);

  const struct {
    const char* name;
    std::string text;
  } invalid[] = {
      {"empty", ""},
      {"two values", "{} {}"},
      {"trailing comma in an object", R"({"a":1,})"},
      {"trailing comma in an array", "[1,]"},
      {"key twice", R"({"a":1,"a":2})"},
      {"bare word", "[nul]"},
      {"single quotes", "['a']"},
      {"unquoted key", "{a:1}"},
      {"leading zero", "[01]"},
      {"leading plus", "[+1]"},
      {"fraction without digits", "[1.]"},
      {"raw control byte in a string", "[\"a\x1b[0m\"]"},
      {"raw line feed in a string", "[\"a\nb\"]"},
      {"unknown escape", R"(["\x41"])"},
      {"short unicode escape", R"(["\u12"])"},
      {"lone high surrogate", R"(["\ud83d"])"},
      {"lone low surrogate", R"(["\ude00"])"},
      {"code page 437 byte", "[\"J\x94rgen\"]"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]"},
      {"UTF-8 surrogate", "[\"\xED\xA0\x80\"]"},
      {"UTF-8 cut short", "[\"\xC3\"]"},
      {"string not closed", R"(["abc)"},
      {"object not closed", R"({"a":1)"},
      {"missing colon", R"({"a" 1})"},
  };
  // Several cases differ from valid JSON by a single detail. C0 AF is a two-byte spelling of the
  // slash, which has to be written in one byte, and ED A0 80 encodes the surrogate D800, which
  // UTF-8 does not allow. The raw byte 0x94 cannot begin a UTF-8 character.
  for (const auto& c : invalid) {
    EXPECT_THROW(fx::ParseJson(c.text), fx::JsonError) << c.name;
  }
}

}  // namespace
}  // namespace drovane
