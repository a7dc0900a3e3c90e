// The records are byte images of the files: every field must decode from
// its own offset, and a record must come back out byte for byte.
#include "base/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace drovane {
namespace {

// Distinctive bytes: no two neighbours alike, so a field read one byte off
// decodes to another value.
template <std::size_t N>
std::array<std::uint8_t, N> Pattern() {
  // The byte at offset i is (7 * i + 3) mod 256: 3, 10, 17 and so on, wrapping to 6 at offset 37.
  // Since 7 is odd, the values repeat only after 256 bytes.
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

template <std::size_t N>
std::int64_t Unsigned(const std::array<std::uint8_t, N>& b, std::size_t at, int width) {
  // Reads little-endian by starting at the highest byte and shifting it up. For offset 0 and width
  // 2 the pattern bytes are 3 and 10, so v becomes 10 and then 10 * 256 + 3 = 2563. This is worked
  // out from the raw bytes alone, so it does not depend on the record types under test.
  std::int64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

template <std::size_t N>
std::int64_t Signed(const std::array<std::uint8_t, N>& b, std::size_t at, int width) {
  const std::int64_t u = Unsigned(b, at, width);
  // The sign bit of a two's complement number of this width. The two bytes at offset 18 are 129
  // and 136, which read unsigned as 34945; that is not below top = 32768, so the result is 34945 -
  // 65536 = -30591. The width must stay below 8, or 2 * top no longer fits in 64 bits; the tables
  // use 1, 2 and 4.
  const std::int64_t top = std::int64_t{1} << (8 * width - 1);
  return u >= top ? u - 2 * top : u;
}

// One expectation: where a field lies in the file image, and a closure that reads the same field
// through the record type. The closure widens each value to 64 bits, so signed and unsigned fields
// are compared alike.
struct Field {
  const char* name;
  std::size_t offset;
  int width;
  bool is_signed;
  std::function<std::int64_t()> decoded;
};

// The record is filled first and the table built from it afterwards, because the closures refer to
// this very r. Record must be trivially copyable for the two memcpy calls to be allowed.
template <typename Record>
void ExpectRoundTripAndFields(const std::vector<Field>& (*fields)(const Record&)) {
  const auto bytes = Pattern<sizeof(Record)>();
  Record r;
  std::memcpy(&r, bytes.data(), sizeof r);
  for (const Field& f : fields(r)) {
    const std::int64_t want = f.is_signed ? Signed(bytes, f.offset, f.width) : Unsigned(bytes, f.offset, f.width);
    // EXPECT rather than ASSERT, so one run names every field that is off. A single wrong size
    // early in a record usually shifts all the fields behind it.
    EXPECT_EQ(f.decoded(), want) << f.name;
  }
  // Copied out after the fields were read, so a read that altered the record would show here too.
  std::array<std::uint8_t, sizeof(Record)> out{};
  std::memcpy(out.data(), &r, sizeof r);
  EXPECT_EQ(out, bytes);
}

const std::vector<Field>& HdrFields(const HdrRecord& h) {
  // Static so that a reference can be returned. The closures point into the record passed in, so
  // the table may be used only while that record lives; the next call replaces them all. The other
  // tables below work the same way.
  static std::vector<Field> fields;
  fields = {
      {"MsgNum", 0, 2, true, [&] { return h.MsgNum.Get(); }},
      {"ReplyTo", 2, 2, true, [&] { return h.ReplyTo.Get(); }},
      {"SeeAlsoNum", 4, 2, true, [&] { return h.SeeAlsoNum.Get(); }},
      {"TRead", 6, 2, true, [&] { return h.TRead.Get(); }},
      {"StartRec", 8, 2, false, [&] { return h.StartRec.Get(); }},
      {"NumRecs", 10, 2, true, [&] { return h.NumRecs.Get(); }},
      {"DestNet", 12, 2, true, [&] { return h.DestNet.Get(); }},
      {"OrigNode", 18, 2, true, [&] { return h.OrigNode.Get(); }},
      {"DestZone", 20, 1, false, [&] { return h.DestZone; }},
      {"OrigZone", 21, 1, false, [&] { return h.OrigZone; }},
      {"Cost", 22, 2, true, [&] { return h.Cost.Get(); }},
      {"MsgAttr", 24, 1, false, [&] { return h.MsgAttr; }},
      {"NetAttr", 25, 1, false, [&] { return h.NetAttr; }},
      {"Board", 26, 1, false, [&] { return h.Board; }},
      {"PostTime.len", 27, 1, false, [&] { return h.PostTime.len; }},
      {"PostDate.len", 33, 1, false, [&] { return h.PostDate.len; }},
      {"PostDate[7]", 41, 1, false, [&] { return static_cast<std::uint8_t>(h.PostDate.chars[7]); }},
      {"WhoTo.len", 42, 1, false, [&] { return h.WhoTo.len; }},
      {"WhoFrom.len", 78, 1, false, [&] { return h.WhoFrom.len; }},
      {"Subj.len", 114, 1, false, [&] { return h.Subj.len; }},
      {"Subj[71]", 186, 1, false, [&] { return static_cast<std::uint8_t>(h.Subj.chars[71]); }},
  };
  // The last character of a string is checked besides its length byte to pin the string's size:
  // Subj.len is at 114, its characters start at 115, so Subj[71] lies at 186. The cast to uint8_t
  // keeps such a byte in 0 to 255, as Unsigned gives it.
  return fields;
}

const std::vector<Field>& BoardFields(const BoardRecord& b) {
  static std::vector<Field> fields;
  fields = {
      {"Name.len", 0, 1, false, [&] { return b.Name.len; }},
      {"Typ", 41, 1, false, [&] { return b.Typ; }},
      {"Aka", 45, 1, false, [&] { return b.Aka; }},
      {"OriginLine.len", 46, 1, false, [&] { return b.OriginLine.len; }},
      {"AllowDelete", 105, 1, false, [&] { return b.AllowDelete; }},
      {"KeepCnt", 106, 2, false, [&] { return b.KeepCnt.Get(); }},
      {"KillRcvd", 108, 2, false, [&] { return b.KillRcvd.Get(); }},
      {"KillOld", 110, 2, false, [&] { return b.KillOld.Get(); }},
      {"ReadSec.Security", 112, 2, false, [&] { return b.ReadSec.Security.Get(); }},
      {"SysopSec.Flags[3]", 135, 1, false, [&] { return b.SysopSec.Flags.Bits[3]; }},
      {"FileArea", 136, 2, true, [&] { return b.FileArea.Get(); }},
      {"Group", 138, 1, false, [&] { return b.Group; }},
      {"Spare[8]", 147, 1, false, [&] { return b.Spare[8]; }},
  };
  // SysopSec.Flags[3] at 135 is the byte right before FileArea at 136, so a wrong size in any of
  // the security fields from 112 on shows in both.
  return fields;
}

const std::vector<Field>& UserFields(const UserRecord& u) {
  static std::vector<Field> fields;
  fields = {
      {"Name.len", 0, 1, false, [&] { return u.Name.len; }},
      {"City.len", 36, 1, false, [&] { return u.City.len; }},
      {"Language", 63, 1, false, [&] { return u.Language; }},
      {"PwdCrc", 64, 4, true, [&] { return u.PwdCrc.Get(); }},
      {"PwdChangeDate", 68, 2, false, [&] { return u.PwdChangeDate.Get(); }},
      {"UnusedSpace", 72, 4, true, [&] { return u.UnusedSpace.Get(); }},
      {"DataPhone.len", 78, 1, false, [&] { return u.DataPhone.len; }},
      {"HomePhone.len", 91, 1, false, [&] { return u.HomePhone.len; }},
      {"LastTime.len", 104, 1, false, [&] { return u.LastTime.len; }},
      {"LastDate.len", 110, 1, false, [&] { return u.LastDate.len; }},
      {"Attrib", 119, 1, false, [&] { return u.Attrib; }},
      {"Credit", 124, 2, false, [&] { return u.Credit.Get(); }},
      {"HighMsgRead", 130, 2, false, [&] { return u.HighMsgRead.Get(); }},
      {"SecLvl", 132, 2, false, [&] { return u.SecLvl.Get(); }},
      {"TodayK", 144, 2, true, [&] { return u.TodayK.Get(); }},
      {"AliasPtr", 152, 2, false, [&] { return u.AliasPtr.Get(); }},
      {"Birthday", 154, 4, true, [&] { return u.Birthday.Get(); }},
  };
  // PwdCrc covers four signed bytes: 195, 202, 209 and 216 from offset 64 read as 3637627587
  // unsigned, hence -657339709.
  return fields;
}

const std::vector<Field>& InfoFields(const InfoRecord& i) {
  static std::vector<Field> fields;
  fields = {
      {"LowMsg", 0, 2, true, [&] { return i.LowMsg.Get(); }},
      {"HighMsg", 2, 2, true, [&] { return i.HighMsg.Get(); }},
      {"TotalActive", 4, 2, true, [&] { return i.TotalActive.Get(); }},
      {"ActiveMsgs[0]", 6, 2, true, [&] { return i.ActiveMsgs[0].Get(); }},
      {"ActiveMsgs[199]", 404, 2, true, [&] { return i.ActiveMsgs[199].Get(); }},
  };
  // First and last element fix both the start and the stride of the array: 6 + 199 * 2 = 404.
  return fields;
}

const std::vector<Field>& SmallFields(const IdxRecord& x) {
  static std::vector<Field> fields;
  fields = {
      {"MsgNum", 0, 2, true, [&] { return x.MsgNum.Get(); }},
      {"Board", 2, 1, false, [&] { return x.Board; }},
  };
  // Board directly follows the two bytes of MsgNum, so padding between them would be noticed.
  return fields;
}

const std::vector<Field>& ConfigFields(const ConfigRecord& c) {
  static std::vector<Field> fields;
  fields = {
      {"MsgPath.len", 822, 1, false, [&] { return c.MsgPath.len; }},
      {"MsgPath[65]", 888, 1, false, [&] { return static_cast<std::uint8_t>(c.MsgPath.chars[65]); }},
      {"After[0]", 889, 1, false, [&] { return c.After[0]; }},
  };
  // MsgPath ends at 822 + 1 + 65 = 888 and After begins on the next byte, which fixes where the
  // path starts and how long it can be.
  return fields;
}

const std::vector<Field>& LastReadFields(const LastReadType& l) {
  static std::vector<Field> fields;
  fields = {
      {"LastRead[0]", 0, 2, false, [&] { return l.LastRead[0].Get(); }},
      {"LastRead[199]", 398, 2, false, [&] { return l.LastRead[199].Get(); }},
  };
  return fields;
}

TEST(Records, EveryFieldAtItsOffsetAndBytesPassThrough) {
  ExpectRoundTripAndFields<HdrRecord>(HdrFields);
  ExpectRoundTripAndFields<BoardRecord>(BoardFields);
  ExpectRoundTripAndFields<UserRecord>(UserFields);
  ExpectRoundTripAndFields<InfoRecord>(InfoFields);
  ExpectRoundTripAndFields<IdxRecord>(SmallFields);
  ExpectRoundTripAndFields<ConfigRecord>(ConfigFields);
  ExpectRoundTripAndFields<LastReadType>(LastReadFields);
}

TEST(LenString, LengthIsClampedAndTrailingBytesStay) {
  LenString<8> s;
  // Fills the length byte along with the characters, which is why len is set separately
  // afterwards.
  std::memset(&s, 'z', sizeof s);
  s.len = 200;  // damaged: above the maximum
  EXPECT_EQ(s.Length(), 8u);
  EXPECT_EQ(s.View(), "zzzzzzzz");
  s.Assign("ab");
  EXPECT_EQ(s.View(), "ab");
  EXPECT_EQ(s.chars[2], 'z');  // the bytes after the used length are left alone
  // Ten characters for a string of eight: Assign keeps the first eight and drops the rest.
  s.Assign("0123456789");
  EXPECT_EQ(s.View(), "01234567");
}

}  // namespace
}  // namespace drovane
