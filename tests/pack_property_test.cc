// Property test of the normal pack: seeded random bases (deleted, received,
// expired, surplus, cross-linked, out-of-order and badly formed messages,
// replies, users) packed by the real binary, and after every pack the new
// base is checked against the old one:
//
//   - every new header is an old survivor, in the old order, with every byte
//     the pack carries unchanged; no dead or cross-linked header survives,
//     nor one whose text lies wholly past the end of MSGTXT.BBS, and without
//     -DEL every other header does; a text that runs past the end keeps the
//     records that exist;
//   - its number is its ordinal when renumbering, else its old number;
//   - its text is byte for byte its old text, and MSGTXT.BBS holds exactly
//     the survivors' records in their old order;
//   - reply links point at the same message as before, or are 0;
//   - MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS describe the new headers;
//   - users' pointers move to the survivor with the greatest old number not
//     above them (0 when there is none);
//   - no .TMP file is left, and packing the result again finds nothing.
//
// Messages are identified by the bytes a pack never changes (names, subject,
// dates, network fields and their filler, which differs from header to
// header).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "support/directory_snapshot.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr char kPackingComplete[] = "\xFE Packing Complete";
constexpr char kNothingToPack[] = "\xFE No Messages to Pack";

struct Variant {
  const char* name;
  std::vector<std::string> args;
  bool purge;
  bool clean;
  bool renumber_switch;
  bool past_threshold;  // numbers above the threshold: renumbering without -R
  std::uint64_t first_seed;
};

const Variant kVariants[] = {
    {"RenumberPurge", {"-P", "-R", "-DEL"}, true, false, true, false, 100},
    {"Renumber", {"-P", "-R"}, false, false, true, false, 200},
    {"RenumberPurgeCleanLog", {"-p", "-r", "-del", "-c", "-log"}, true, true, true, false, 300},
    {"KeepNumbers", {"-P"}, false, false, false, false, 400},
    {"KeepNumbersPurgeClean", {"-P", "-DEL", "-C"}, true, true, false, false, 500},
    {"RenumberPastThreshold", {"-P", "-DEL"}, true, false, false, true, 600},
};

constexpr std::uint64_t kSeedsPerVariant = 12;

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

// Sizes vary with the seed: a handful of messages up to several blocks of
// headers, text and users (and a block of 25 users exactly now and then).
fx::RandomOptions OptionsFor(std::uint64_t seed, const Variant& v) {
  fx::RandomOptions o;
  o.messages = 1 + static_cast<int>((seed * 53) % 240);
  o.boards = 1 + static_cast<int>(seed % 7);
  o.users = static_cast<int>((seed * 11) % 53);
  if (seed % 4 == 3) o.users = 25;
  o.past_renumber_threshold = v.past_threshold;
  o.cross_linked_pct = 3 + static_cast<int>(seed % 5);
  o.out_of_order_pct = 5 + static_cast<int>(seed % 3) * 10;
  o.bad_header_pct = 2 + static_cast<int>(seed % 4);
  return o;
}

template <std::size_t N>
std::string Used(const LenString<N>& s) {
  return std::string(s.View());
}

std::string Cleaned(std::string subject) {
  for (const std::string_view mark : {std::string_view("Re: "), std::string_view("RE: "), std::string_view("(r)")}) {
    const auto at = subject.find(mark);
    if (at != std::string::npos) subject.erase(at, mark.size());
  }
  return subject;
}

// The header with the fields a pack rewrites blanked: the number, the two
// links, the text position and length and, when cleaning, the subject.
HdrRecord Identity(const HdrRecord& h, bool clean) {
  HdrRecord id = h;
  id.MsgNum = 0;
  id.ReplyTo = 0;
  id.SeeAlsoNum = 0;
  id.StartRec = 0;
  id.NumRecs = 0;
  if (clean) std::memset(&id.Subj, 0, sizeof id.Subj);
  return id;
}

bool IsDead(const HdrRecord& h) { return h.IsDeleted() || h.Board == 0 || h.Board > kBoardCount || h.NumRecs < 1; }

// The end of a header's text in a text file of `records` records: the
// records past the file's end are no one's.
std::int64_t TextEnd(const HdrRecord& h, std::size_t records) {
  return std::min(std::int64_t{h.StartRec} + h.NumRecs, static_cast<std::int64_t>(records));
}

bool TextMissing(const HdrRecord& h, std::size_t records) { return h.StartRec >= records; }

// `claimed` has a flag per record of the text file.
bool Overlaps(const std::vector<bool>& claimed, const HdrRecord& h) {
  for (std::int64_t r = h.StartRec; r < TextEnd(h, claimed.size()); ++r) {
    if (claimed[static_cast<std::size_t>(r)]) return true;
  }
  return false;
}

void Claim(std::vector<bool>& claimed, const HdrRecord& h) {
  for (std::int64_t r = h.StartRec; r < TextEnd(h, claimed.size()); ++r) claimed[static_cast<std::size_t>(r)] = true;
}

struct Survivor {
  std::size_t old_index;
  std::int16_t old_num;
  std::int16_t new_num;
};

// A reply link's new value: the new number of the first survivor with
// exactly the old number, else 0.
std::int16_t LinkTarget(const std::vector<Survivor>& survivors, std::int16_t old) {
  if (old == 0) return 0;
  for (const Survivor& s : survivors) {
    if (s.old_num == old) return s.new_num;
  }
  return 0;
}

// A user's pointer: the new number of the survivor with the greatest old
// number not above it (the first such in header order), else 0.
std::uint16_t PointerTarget(const std::vector<Survivor>& survivors, std::uint16_t old) {
  if (old == 0) return 0;
  const Survivor* best = nullptr;
  for (const Survivor& s : survivors) {
    if (s.old_num <= static_cast<int>(old) && (best == nullptr || s.old_num > best->old_num)) best = &s;
  }
  return best == nullptr ? 0 : static_cast<std::uint16_t>(best->new_num);
}

std::vector<std::uint8_t> FileOrEmpty(const fx::Layout& base, const char* name) {
  const fs::path path = base.MsgFile(name);
  return fs::exists(path) ? fx::ReadBytes(path) : std::vector<std::uint8_t>{};
}

// Every entry of the message base directory.
fx::DirectorySnapshot SnapshotOf(const fx::Layout& base) { return fx::SnapshotOf(base.msg_dir); }

// The bytes a snapshot holds of a base file; empty when it was absent.
std::vector<std::uint8_t> BytesIn(const fx::DirectorySnapshot& snapshot, const char* name) {
  const auto it = snapshot.find(name);
  return it == snapshot.end() ? std::vector<std::uint8_t>{} : it->second.bytes;
}

// A board with KeepCnt held a header without text that the purge rules see
// (not marked deleted, a valid board).
bool CountRuleSawHeaderWithoutText(const fx::Description& d, const fx::Layout& old) {
  for (const HdrRecord& h : old.headers) {
    if (h.IsDeleted() || h.NumRecs >= 1 || h.Board < 1 || h.Board > static_cast<int>(d.boards.size())) continue;
    if (d.boards[static_cast<std::size_t>(h.Board - 1)].keep_cnt != 0) return true;
  }
  return false;
}

class PackPropertyTest : public ::testing::TestWithParam<Variant> {
 protected:
  // Checks the pack of `old` (the base as built from `d`) by `run`.
  void CheckPack(const fx::Description& d, const fx::Layout& old, const fx::DirectorySnapshot& before,
                 const fx::RunResult& run);

  // The purge rules leave survivors that are not too old, and boards not
  // above their KeepCnt; a live header they drop had a rule against it
  // unless it had no text of its own (cross-linked or wholly past the end).
  void CheckPurgeEnvelope(const fx::Description& d, const fx::Layout& old, const std::vector<bool>& survives,
                          const std::vector<bool>& no_own_text);
};

void PackPropertyTest::CheckPurgeEnvelope(const fx::Description& d, const fx::Layout& old,
                                          const std::vector<bool>& survives, const std::vector<bool>& no_own_text) {
  std::map<int, int> survivors_on, loose_on;
  for (std::size_t i = 0; i < old.headers.size(); ++i) {
    const HdrRecord& h = old.headers[i];
    const fx::Message& m = d.messages[i];
    if (survives[i]) ++survivors_on[h.Board];
    if (!h.IsDeleted() && h.NumRecs < 1) ++loose_on[h.Board];
    if (IsDead(h) || h.Board > static_cast<int>(d.boards.size())) continue;
    const fx::Board& board = d.boards[static_cast<std::size_t>(h.Board - 1)];
    if (m.date) continue;  // an odd date: its age is not the description's
    // A day either side of a limit is left alone: the run may cross midnight.
    const bool received = h.IsReceived();
    const bool too_old = (board.kill_old != 0 && m.age > board.kill_old + 1) ||
                         (received && board.kill_rcvd != 0 && m.age > board.kill_rcvd + 1);
    const bool may_be_old = (board.kill_old != 0 && m.age >= board.kill_old) ||
                            (received && board.kill_rcvd != 0 && m.age >= board.kill_rcvd);
    if (survives[i]) {
      EXPECT_FALSE(too_old) << "message " << m.num << " (age " << m.age << ") survived its board's age rules";
    } else if (!no_own_text[i]) {
      EXPECT_TRUE(may_be_old || board.keep_cnt != 0)
          << "message " << m.num << " (age " << m.age << ") was dropped with no rule against it";
    }
  }
  // The count rule starts from the stored live count; headers without text
  // that a rule drops lower it too, so each of them may leave one more.
  for (const fx::Board& board : d.boards) {
    if (board.keep_cnt == 0) continue;
    EXPECT_LE(survivors_on[board.number], board.keep_cnt + loose_on[board.number]) << "board " << board.number;
  }
}

void PackPropertyTest::CheckPack(const fx::Description& d, const fx::Layout& old, const fx::DirectorySnapshot& before,
                                 const fx::RunResult& run) {
  const Variant& v = GetParam();
  ASSERT_TRUE(run.Exited(0)) << run;
  EXPECT_TRUE(fx::TmpFilesIn(old.msg_dir).empty()) << run;
  if (run.out.find(kNothingToPack) != std::string::npos) {
    EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(old), before)) << "nothing to pack must leave the base as it was";
    return;
  }
  ASSERT_NE(run.out.find(kPackingComplete), std::string::npos) << run;

  const auto headers = fx::ReadRecords<HdrRecord>(old.MsgFile(names::kMsgHdr));
  const auto texts = fx::ReadRecords<MsgTxtRecord>(old.MsgFile(names::kMsgTxt));
  const auto idx = fx::ReadRecords<IdxRecord>(old.MsgFile(names::kMsgIdx));
  const auto to_idx = fx::ReadRecords<MsgToIdxRecord>(old.MsgFile(names::kMsgToIdx));
  const auto info = fx::ReadRecords<InfoRecord>(old.MsgFile(names::kMsgInfo));
  const auto& old_headers = old.headers;

  // Survivors, matched in order: the pack keeps the header order.
  std::vector<Survivor> survivors;
  std::vector<bool> survives(old_headers.size(), false);
  std::size_t next = 0;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const HdrRecord id = Identity(headers[k], v.clean);
    std::size_t i = next;
    while (i < old_headers.size() && !fx::SameBytes(Identity(old_headers[i], v.clean), id)) ++i;
    ASSERT_LT(i, old_headers.size()) << "new header " << k << " (number " << headers[k].MsgNum
                                     << ") is no old header kept in order";
    survives[i] = true;
    survivors.push_back({i, old_headers[i].MsgNum, headers[k].MsgNum});
    next = i + 1;
  }

  // Which headers survive: never a dead one, one whose text lies wholly
  // past the end of MSGTXT.BBS or one whose text overlaps an earlier
  // survivor's; without -DEL every other one.
  std::vector<bool> claimed(old.texts.size(), false);
  std::vector<bool> no_own_text(old_headers.size(), false);
  for (std::size_t i = 0; i < old_headers.size(); ++i) {
    const HdrRecord& h = old_headers[i];
    const bool missing = TextMissing(h, old.texts.size());
    const bool cross_linked = !missing && Overlaps(claimed, h);
    no_own_text[i] = !IsDead(h) && (missing || cross_linked);
    if (survives[i]) {
      EXPECT_FALSE(IsDead(h)) << "dead header " << i << " (number " << h.MsgNum << ") survived";
      EXPECT_FALSE(missing) << "header " << i << " (number " << h.MsgNum << ") without text survived";
      EXPECT_FALSE(cross_linked) << "cross-linked header " << i << " (number " << h.MsgNum << ") survived";
      Claim(claimed, h);
    } else if (!v.purge) {
      EXPECT_TRUE(IsDead(h) || no_own_text[i]) << "live header " << i << " (number " << h.MsgNum << ") was dropped";
    }
  }
  if (v.purge) CheckPurgeEnvelope(d, old, survives, no_own_text);

  // The kept text records, as the pack must lay them out: in their old
  // order, without gaps.
  std::vector<bool> kept(old.texts.size(), false);
  for (const Survivor& s : survivors) Claim(kept, old_headers[s.old_index]);
  std::vector<MsgTxtRecord> expected_text;
  std::vector<std::int64_t> kept_before(old.texts.size() + 1, 0);
  for (std::size_t r = 0; r < old.texts.size(); ++r) {
    kept_before[r + 1] = kept_before[r] + (kept[r] ? 1 : 0);
    if (kept[r]) expected_text.push_back(old.texts[r]);
  }
  EXPECT_EQ(fx::BytesOf(texts), fx::BytesOf(expected_text)) << "MSGTXT.BBS is not the survivors' records in order";

  const bool renumber =
      v.renumber_switch ||
      (!old_headers.empty() && static_cast<std::uint16_t>(old_headers.back().MsgNum) > kAutoRenumberAbove);
  std::map<int, std::int16_t> active;
  std::uint16_t low = 0, high = 0;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const HdrRecord& h = headers[k];
    const HdrRecord& was = old_headers[survivors[k].old_index];
    SCOPED_TRACE("new header " + std::to_string(k) + ", old number " + std::to_string(was.MsgNum));
    EXPECT_EQ(h.MsgNum, renumber ? static_cast<std::int16_t>(k + 1) : was.MsgNum);
    EXPECT_EQ(h.ReplyTo, LinkTarget(survivors, was.ReplyTo));
    EXPECT_EQ(h.SeeAlsoNum, LinkTarget(survivors, was.SeeAlsoNum));
    if (v.clean) {
      EXPECT_EQ(Used(h.Subj), Cleaned(Used(was.Subj)));
    }
    // Its text lands where the kept records before it end, whatever order
    // the texts lay in.
    const std::int64_t old_start = was.StartRec;
    ASSERT_LT(old_start, static_cast<std::int64_t>(old.texts.size()));
    EXPECT_EQ(h.StartRec, kept_before[static_cast<std::size_t>(old_start)]);
    // A text that ran past the end keeps the records that exist.
    EXPECT_EQ(h.NumRecs, TextEnd(was, old.texts.size()) - old_start);
    for (std::int64_t r = 0; r < h.NumRecs; ++r) {
      ASSERT_LT(h.StartRec + r, static_cast<std::int64_t>(texts.size()));
      EXPECT_TRUE(fx::SameBytes(texts[static_cast<std::size_t>(h.StartRec + r)],
                                old.texts[static_cast<std::size_t>(old_start + r)]))
          << "text record " << r;
    }
    // The index records of the same place.
    if (k < idx.size()) {
      EXPECT_EQ(idx[k].MsgNum, h.MsgNum);
      EXPECT_EQ(idx[k].Board, h.Board);
    }
    if (k < to_idx.size()) {
      EXPECT_EQ(Used(to_idx[k]), h.IsReceived() ? std::string(kReceivedName) : Used(h.WhoTo));
    }
    ++active[h.Board];
    const auto m = static_cast<std::uint16_t>(h.MsgNum);
    if (m != 0 && (low == 0 || m < low)) low = m;
    if (m != 0 && (high == 0 || m > high)) high = m;
  }
  EXPECT_EQ(idx.size(), headers.size());
  EXPECT_EQ(to_idx.size(), headers.size());

  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].TotalActive, static_cast<std::int16_t>(headers.size()));
  EXPECT_EQ(info[0].LowMsg, renumber ? 1 : static_cast<std::int16_t>(low));
  EXPECT_EQ(info[0].HighMsg, renumber ? static_cast<std::int16_t>(headers.size()) : static_cast<std::int16_t>(high));
  for (int b = 1; b <= kBoardCount; ++b) {
    EXPECT_EQ(info[0].ActiveMsgs[b - 1], active[b]) << "board " << b;
  }

  // Users: pointers translated when renumbering, untouched otherwise.
  if (!renumber) {
    EXPECT_EQ(FileOrEmpty(old, names::kUsers), BytesIn(before, names::kUsers));
    EXPECT_EQ(FileOrEmpty(old, names::kLastRead), BytesIn(before, names::kLastRead));
    return;
  }
  const auto users = fx::ReadRecords<UserRecord>(old.MsgFile(names::kUsers));
  const auto last_read = fx::ReadRecords<LastReadType>(old.MsgFile(names::kLastRead));
  ASSERT_EQ(users.size(), old.users.size());
  ASSERT_EQ(last_read.size(), old.last_read.size());
  for (std::size_t u = 0; u < users.size(); ++u) {
    UserRecord want = old.users[u];
    want.HighMsgRead = PointerTarget(survivors, old.users[u].HighMsgRead);
    EXPECT_TRUE(fx::SameBytes(users[u], want))
        << "user " << u << ": HighMsgRead " << old.users[u].HighMsgRead << " became " << users[u].HighMsgRead
        << ", want " << want.HighMsgRead << " (or another byte changed)";
  }
  for (std::size_t u = 0; u < last_read.size(); ++u) {
    for (int b = 0; b < kBoardCount; ++b) {
      const std::uint16_t was = old.last_read[u].LastRead[b];
      EXPECT_EQ(last_read[u].LastRead[b], PointerTarget(survivors, was))
          << "user " << u << ", board " << b + 1 << ", pointer " << was;
    }
  }
}

TEST_P(PackPropertyTest, PackedBaseKeepsEverySurvivorIntact) {
  const Variant& v = GetParam();
  for (std::uint64_t seed = v.first_seed; seed < v.first_seed + kSeedsPerVariant; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fx::Description d = fx::RandomBoard(seed, OptionsFor(seed, v));
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::DirectorySnapshot before = SnapshotOf(base);

    const fx::RunResult run = fx::RunDrovane(base, v.args);
    CheckPack(d, base, before, run);
    if (HasFatalFailure() || HasNonfatalFailure()) return;

    // Everything left is live and apart: a second pack finds nothing. (With
    // -DEL, a header without text that the count rule dropped lowered its
    // board's count and so left one survivor too many for the next pack.)
    if (v.purge && CountRuleSawHeaderWithoutText(d, base)) continue;
    const fx::DirectorySnapshot packed = SnapshotOf(base);
    const fx::RunResult again = fx::RunDrovane(base, v.args);
    EXPECT_TRUE(again.Exited(0)) << again;
    EXPECT_NE(again.out.find(kNothingToPack), std::string::npos) << again;
    EXPECT_TRUE(fx::SameSnapshot(SnapshotOf(base), packed));
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, PackPropertyTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
}  // namespace drovane
