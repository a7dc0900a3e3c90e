// Property test of the normal pack: seeded random bases (deleted, received,
// expired, surplus, cross-linked, out-of-order and badly formed messages,
// replies, users) packed by the real binary, and after every pack the new
// base is held to the model of what a pack must leave
// (board_builder/pack_model.h): the right survivors, each in the old order
// with every carried byte, its number, links, text position and text; the
// text, index, name and summary files; users' pointers moved to the
// survivor with the greatest old number not above them. Besides, with -DEL
// the purge rules leave no survivor too old nor a board above its count; no
// .TMP file is left, and packing the result again finds nothing.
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
#include "board_builder/pack_model.h"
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
                          const std::vector<fx::Standing>& standings);
};

void PackPropertyTest::CheckPurgeEnvelope(const fx::Description& d, const fx::Layout& old,
                                          const std::vector<bool>& survives,
                                          const std::vector<fx::Standing>& standings) {
  std::map<int, int> survivors_on, loose_on;
  for (std::size_t i = 0; i < old.headers.size(); ++i) {
    const HdrRecord& h = old.headers[i];
    const fx::Message& m = d.messages[i];
    if (survives[i]) ++survivors_on[h.Board];
    if (!h.IsDeleted() && h.NumRecs < 1) ++loose_on[h.Board];
    if (standings[i] == fx::Standing::kDead || h.Board > static_cast<int>(d.boards.size())) continue;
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
    } else if (standings[i] == fx::Standing::kOwnText) {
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
  const auto& old_headers = old.headers;

  // Survivors, matched in order: the pack keeps the header order.
  const bool renumber = fx::PackRenumbers(v.renumber_switch, old_headers);
  fx::PackChoice choice{.survivors = {}, .renumber = renumber, .clean = v.clean};
  std::size_t next = 0;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const HdrRecord id = Identity(headers[k], v.clean);
    std::size_t i = next;
    while (i < old_headers.size() && !fx::SameBytes(Identity(old_headers[i], v.clean), id)) ++i;
    ASSERT_LT(i, old_headers.size()) << "new header " << k << " (number " << headers[k].MsgNum
                                     << ") is no old header kept in order";
    choice.survivors.push_back(i);
    next = i + 1;
  }

  // Which headers survive, and what the new files hold.
  for (const std::string& fault : fx::SurvivorFaults(old_headers, old.texts.size(), choice.survivors, v.purge)) {
    ADD_FAILURE() << fault;
  }
  if (v.purge) {
    std::vector<bool> survives(old_headers.size(), false);
    for (const std::size_t i : choice.survivors) survives[i] = true;
    CheckPurgeEnvelope(d, old, survives, fx::Standings(old_headers, old.texts.size(), choice.survivors));
  }
  const fx::PackedFiles got{fx::ReadBytes(old.MsgFile(names::kMsgHdr)), fx::ReadBytes(old.MsgFile(names::kMsgTxt)),
                            fx::ReadBytes(old.MsgFile(names::kMsgIdx)), fx::ReadBytes(old.MsgFile(names::kMsgToIdx)),
                            fx::ReadBytes(old.MsgFile(names::kMsgInfo))};
  for (const std::string& difference : fx::Differences(fx::ExpectedPack(old_headers, old.texts, choice), got)) {
    ADD_FAILURE() << difference;
  }

  // Users: pointers moved when renumbering, untouched otherwise.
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
    want.HighMsgRead = fx::MovedPointer(old_headers, choice, old.users[u].HighMsgRead);
    EXPECT_TRUE(fx::SameBytes(users[u], want))
        << "user " << u << ": HighMsgRead " << old.users[u].HighMsgRead << " became " << users[u].HighMsgRead
        << ", want " << want.HighMsgRead << " (or another byte changed)";
  }
  for (std::size_t u = 0; u < last_read.size(); ++u) {
    for (int b = 0; b < kBoardCount; ++b) {
      const std::uint16_t was = old.last_read[u].LastRead[b];
      EXPECT_EQ(last_read[u].LastRead[b], fx::MovedPointer(old_headers, choice, was))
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
