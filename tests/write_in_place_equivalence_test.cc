// The write-in-place pack against the normal pack, one table of boards: -W
// gives the same seven files (MSGHDR, MSGTXT, MSGIDX, MSGTOIDX, MSGINFO,
// LASTREAD, USERS) as the normal pack of the same base; on the fixed boards
// byte for byte, on the seeded random ones apart from the bytes that carry
// no meaning (string bytes after the used length). And it never makes a .TMP
// file, at no moment of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "support/directory_snapshot.h"
#include "support/fault_loops.h"
#include "support/run_binary.h"
#include "support/small_board.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr char kPackingComplete[] = "\xFE Packing Complete";

// The bytes after a string's used length, set to zero.
template <std::size_t N>
void ClearTail(LenString<N>& s) {
  const std::size_t used = s.Length();
  std::memset(s.chars + used, 0, N - used);
}

void Canonical(HdrRecord& h) {
  ClearTail(h.PostTime);
  ClearTail(h.PostDate);
  ClearTail(h.WhoTo);
  ClearTail(h.WhoFrom);
  ClearTail(h.Subj);
}
void Canonical(MsgTxtRecord& t) { ClearTail(t); }
void Canonical(MsgToIdxRecord& t) { ClearTail(t); }
void Canonical(UserRecord& u) {
  ClearTail(u.Name);
  ClearTail(u.City);
  ClearTail(u.DataPhone);
  ClearTail(u.HomePhone);
  ClearTail(u.LastTime);
  ClearTail(u.LastDate);
}
void Canonical(IdxRecord&) {}
void Canonical(InfoRecord&) {}
void Canonical(LastReadType&) {}

// The whole records of a base file with their meaningless bytes cleared.
template <class T>
std::vector<std::uint8_t> MeaningfulBytes(const fx::Layout& base, const char* name) {
  const fs::path path = base.MsgFile(name);
  if (!fs::exists(path)) return {};
  std::vector<T> records = fx::ReadRecords<T>(path);
  for (T& r : records) Canonical(r);
  return fx::BytesOf(records);
}

// Where the two files part, for the failure message.
std::string FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
                            std::size_t record_size) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto offset = static_cast<std::size_t>(at.first - a.begin());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference in record " +
         std::to_string(offset / record_size) + " at byte " + std::to_string(offset % record_size);
}

void ExpectSameBase(const fx::Layout& normal, const fx::Layout& in_place) {
  const auto same = [&](auto tag, const char* name) {
    using T = decltype(tag);
    const auto a = MeaningfulBytes<T>(normal, name);
    const auto b = MeaningfulBytes<T>(in_place, name);
    EXPECT_TRUE(a == b) << name << ": " << FirstDifference(a, b, sizeof(T));
  };
  same(HdrRecord{}, names::kMsgHdr);
  same(MsgTxtRecord{}, names::kMsgTxt);
  same(IdxRecord{}, names::kMsgIdx);
  same(MsgToIdxRecord{}, names::kMsgToIdx);
  same(InfoRecord{}, names::kMsgInfo);
  same(LastReadType{}, names::kLastRead);
  same(UserRecord{}, names::kUsers);
}

// The random boards of a row: numbered with gaps, with deleted, received,
// cross-linked and badly formed messages, texts out of order, users.
fx::Description RandomBase(std::uint64_t seed, bool purge) {
  fx::RandomOptions o;
  o.messages = 1 + static_cast<int>((seed * 61) % 230);
  o.boards = 1 + static_cast<int>(seed % 6);
  o.users = static_cast<int>((seed * 13) % 57);
  o.past_renumber_threshold = seed % 5 == 4;
  o.cross_linked_pct = 3 + static_cast<int>(seed % 4);
  o.out_of_order_pct = 5 + static_cast<int>(seed % 3) * 10;
  o.bad_header_pct = 3;
  // Both bases must be dated from the same day, whenever each is built.
  o.today = fx::Today();
  fx::Description d = fx::RandomBoard(seed, o);
  if (purge) {
    // The two modes test a header without text against the purge rules in
    // a different order (the normal scan lets the count rule see it first),
    // so such a header is marked deleted here, where both modes only drop
    // it. It stays in the base.
    for (fx::Message& m : d.messages) {
      if (m.num_recs && *m.num_recs < 1) m.attr |= kAttrDeleted;
    }
  }
  return d;
}

// 57 replies on five boards, every fourth deleted and some received, with
// "Re: " subjects for -C to clean.
fx::Description ReplyChains() {
  fx::Description d;
  for (int i = 0; i < 57; ++i) {
    fx::Message m{.num = 10 + i, .board = 1 + i % 5, .subject = "Re: topic " + std::to_string(i)};
    if (i % 4 == 1) m.attr = kAttrDeleted;
    if (i % 9 == 2) m.attr = kAttrReceived;
    m.reply_to = i % 3 == 0 ? 10 + i / 2 : 0;
    d.messages.push_back(m);
  }
  return d;
}

// One row: the boards it packs (seeds first_seed onwards; a fixed board
// ignores its seed) and the switches of the normal pack; the write-in-place
// pack adds -W.
struct EquivalenceCase {
  const char* name;
  std::vector<std::string> args;
  std::function<fx::Description(std::uint64_t seed)> board;
  std::uint64_t first_seed = 0;
  std::uint64_t seeds = 1;
  // The whole base directories byte for byte, string tails included. The
  // random boards are held to the meaningful bytes of the seven files.
  bool every_byte = false;
};

void PrintTo(const EquivalenceCase& c, std::ostream* os) { *os << c.name; }

std::function<fx::Description(std::uint64_t)> Fixed(fx::Description (*board)()) {
  return [board](std::uint64_t) { return board(); };
}
std::function<fx::Description(std::uint64_t)> Random(bool purge) {
  return [purge](std::uint64_t seed) { return RandomBase(seed, purge); };
}

constexpr std::uint64_t kSeedsPerRow = 10;

const EquivalenceCase kCases[] = {
    {"SmallBoardRenumber", {"-P", "-R"}, Fixed(fx::SmallBoard), 0, 1, true},
    {"ReplyChainsRenumberClean", {"-P", "-R", "-C"}, Fixed(ReplyChains), 0, 1, true},
    {"RandomRenumber", {"-P", "-R"}, Random(false), 1000, kSeedsPerRow},
    {"RandomKeepNumbers", {"-P"}, Random(false), 2000, kSeedsPerRow},
    {"RandomRenumberClean", {"-P", "-R", "-C"}, Random(false), 3000, kSeedsPerRow},
    {"RandomRenumberPurge", {"-P", "-R", "-DEL"}, Random(true), 4000, kSeedsPerRow},
    {"RandomRenumberPurgeCleanLog", {"-P", "-R", "-DEL", "-C", "-LOG"}, Random(true), 5000, kSeedsPerRow},
};

class WriteInPlaceEquivalenceTest : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(WriteInPlaceEquivalenceTest, SameFilesAsTheNormalPack) {
  const EquivalenceCase& c = GetParam();
  std::vector<std::string> in_place_args = c.args;
  in_place_args.push_back("-W");
  for (std::uint64_t seed = c.first_seed; seed < c.first_seed + c.seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const fx::Description d = c.board(seed);
    fx::TempDir dir;
    const fx::Layout normal = fx::Build(d, dir.path() / "normal");
    const fx::Layout in_place = fx::Build(d, dir.path() / "in-place");

    const fx::RunResult normal_run = fx::RunDrovane(normal, c.args);
    const fx::RunResult in_place_run = fx::RunDrovane(in_place, in_place_args);
    ASSERT_TRUE(normal_run.Exited(0)) << normal_run;
    ASSERT_TRUE(in_place_run.Exited(0)) << in_place_run;
    EXPECT_NE(in_place_run.out.find("\xFE WRITE IN PLACE MODE ON "), std::string::npos) << in_place_run;
    // Asked for, the mode is no choice of the space test.
    EXPECT_EQ(in_place_run.out.find("Write In Place Needed"), std::string::npos) << in_place_run;
    EXPECT_EQ(normal_run.out.find(kPackingComplete) != std::string::npos,
              in_place_run.out.find(kPackingComplete) != std::string::npos)
        << normal_run << in_place_run;
    ExpectSameBase(normal, in_place);
    EXPECT_TRUE(fx::TmpFilesIn(in_place.msg_dir).empty());
    if (c.every_byte) {
      const fx::DirectorySnapshot packed = fx::SnapshotOf(normal.msg_dir);
      EXPECT_EQ(packed.size(), 7u) << "the seven files, nothing left beside them";
      EXPECT_TRUE(fx::SameSnapshot(fx::SnapshotOf(in_place.msg_dir), packed));
    }
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, WriteInPlaceEquivalenceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EquivalenceCase>& info) { return info.param.name; });

// A write-in-place pack stopped before any one of its file operations, with
// the system keeping all it was given, never leaves a .TMP file behind: the
// mode works in the live files only.
TEST(WriteInPlaceStops, NoTemporaryFileAtAnyOperation) {
  fx::RandomOptions o;
  o.messages = 60;
  o.users = 30;
  o.today = fx::Today();
  const fx::Description d = fx::RandomBoard(77, o);
  const std::vector<std::string> args = {"-P", "-W", "-R", "-DEL"};

  // A clean run of the faulty build learns how many operations there are.
  fx::TempDir trace_dir;
  const fx::Layout traced = fx::Build(d, trace_dir.path());
  const fs::path trace = trace_dir.path() / "trace.txt";
  const fx::RunResult clean = fx::RunFaultyDrovane(traced, args, {{"DROVANE_FAULT_TRACE", trace.string()}});
  ASSERT_TRUE(clean.Exited(0)) << clean;
  ASSERT_NE(clean.out.find(kPackingComplete), std::string::npos) << clean;
  const std::vector<std::string> lines = faults::ReadLines(trace);
  const auto operations = static_cast<std::int64_t>(lines.size());
  ASSERT_GT(operations, 20);

  for (const std::int64_t n : faults::LoopPoints(lines, 1, operations)) {
    SCOPED_TRACE("stopped before operation " + std::to_string(n));
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    const fx::RunResult run = fx::RunFaultyDrovane(base, args, {{"DROVANE_FAULT", "kill:" + std::to_string(n)}});
    EXPECT_TRUE(run.Exited(99)) << run;
    EXPECT_TRUE(fx::TmpFilesIn(base.msg_dir).empty());
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace drovane
