// The size limits of the base: the largest base the format can address
// packs right in both modes, a header file larger than the number range
// packs right when its survivors fit, and one survivor too many is refused
// before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

// Headers numbered in ascending order; `deleted(i)` marks header i deleted,
// each header has `text_records(i)` text records in header order.
fx::Description Sequence(int headers, const std::function<bool(int)>& deleted,
                         const std::function<int(int)>& text_records) {
  fx::Description d;
  d.boards = {{.number = 1}, {.number = 2}, {.number = 3}};
  d.messages.reserve(static_cast<std::size_t>(headers));
  int num = 0;
  for (int i = 0; i < headers; ++i) {
    fx::Message m;
    if (!deleted(i) || num == 0) ++num;
    m.num = std::min(num, 32767);
    m.board = 1 + i % 3;
    m.attr = deleted(i) ? kAttrDeleted : 0;
    m.from = "Writer " + std::to_string(i);
    m.text_records = text_records(i);
    d.messages.push_back(std::move(m));
  }
  d.users = {{.high_msg_read = 5, .last_read = {{1, 3}, {2, 7}}}};
  return d;
}

// Checks the files of a packed board against the records it was built with:
// the survivors in their order, renumbered 1, 2, 3, ..., their texts intact
// and packed in order, every other header byte carried, and the index files
// describing the new headers.
void ExpectPacked(const fx::Layout& board) {
  const fx::Layout& before = board;
  const fx::Layout& after = board;
  const auto headers = fx::ReadRecords<HdrRecord>(after.MsgFile("MSGHDR.BBS"));
  const auto texts = fx::ReadRecords<MsgTxtRecord>(after.MsgFile("MSGTXT.BBS"));
  std::size_t k = 0;
  std::size_t next_text = 0;
  for (const HdrRecord& old : before.headers) {
    if (old.IsDeleted()) continue;
    ASSERT_LT(k, headers.size()) << "survivors missing";
    const HdrRecord& h = headers[k];
    ASSERT_EQ(h.MsgNum, static_cast<std::int16_t>(k + 1)) << "header " << k;
    ASSERT_EQ(h.StartRec, static_cast<std::uint16_t>(next_text)) << "header " << k;
    ASSERT_EQ(h.NumRecs, old.NumRecs) << "header " << k;
    // Everything after the text position is carried as it was.
    ASSERT_EQ(std::memcmp(reinterpret_cast<const char*>(&h) + 10, reinterpret_cast<const char*>(&old) + 10,
                          sizeof(HdrRecord) - 10),
              0)
        << "header " << k;
    for (int r = 0; r < old.NumRecs; ++r) {
      ASSERT_LT(next_text, texts.size());
      ASSERT_TRUE(fx::SameBytes(texts[next_text], before.texts[old.StartRec + static_cast<std::size_t>(r)]))
          << "text record " << r << " of header " << k;
      ++next_text;
    }
    ++k;
  }
  EXPECT_EQ(headers.size(), k);
  EXPECT_EQ(texts.size(), next_text);
  const fx::IndexFiles index = fx::ExpectedIndex(headers);
  EXPECT_TRUE(fx::BytesOf(index.idx) == fx::ReadBytes(after.MsgFile("MSGIDX.BBS")));
  EXPECT_EQ(fx::Texts(index.to_idx), fx::Texts(fx::ReadRecords<MsgToIdxRecord>(after.MsgFile("MSGTOIDX.BBS"))));
  EXPECT_TRUE(fx::BytesOf(index.info) == fx::ReadBytes(after.MsgFile("MSGINFO.BBS")));
}

struct PackCase {
  const char* name;
  int headers;
  std::function<bool(int)> deleted;
  std::function<int(int)> text_records;
  std::size_t text_file_records;  // MSGTXT.BBS before the pack
  std::vector<std::string> args;
};

TEST(Limits, LargeBasesPackRight) {
  // 32767 survivors with 65535 text records in all (the first header is
  // deleted and has one of them); then 40000 headers of which 10000 go.
  const auto first_deleted = [](int i) { return i == 0; };
  const auto largest_text = [](int i) { return i == 0 ? 1 : 2; };
  const auto every_fourth = [](int i) { return i % 4 == 3; };
  const auto one_record = [](int) { return 1; };
  const std::vector<PackCase> cases = {
      {"largest base, normal mode", 32768, first_deleted, largest_text, 65535, {"-P", "-R"}},
      {"largest base, in place", 32768, first_deleted, largest_text, 65535, {"-P", "-W", "-R"}},
      {"40000 headers, 10000 deleted", 40000, every_fourth, one_record, 40000, {"-P", "-R"}},
      {"40000 headers, 10000 deleted, in place", 40000, every_fourth, one_record, 40000, {"-P", "-W", "-R"}},
  };
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir;
    const fx::Layout before = fx::Build(Sequence(c.headers, c.deleted, c.text_records), dir.path());
    ASSERT_EQ(before.texts.size(), c.text_file_records);
    const fx::RunResult run = fx::RunDrovane(before, c.args);
    ASSERT_TRUE(run.Exited(0)) << run;
    ExpectPacked(before);
  }
}

TEST(Limits, OneSurvivorTooManyIsRefusedBeforeAnythingIsWritten) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-P"}, {"-P", "-W"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    fx::TempDir dir;
    // 32768 live headers and one deleted one to drop.
    const fx::Layout board = fx::Build(Sequence(
                                           32769, [](int i) { return i == 100; }, [](int) { return 1; }),
                                       dir.path());
    const fx::DirectorySnapshot before = ReadBase(board);
    const fx::RunResult run = fx::RunDrovane(board, args);
    EXPECT_TRUE(run.Exited(201)) << run;
    EXPECT_NE(run.out.find("\xFE Too many messages: 32768 would remain, the limit is 32767\r\n"), std::string::npos)
        << run;
    EXPECT_TRUE(ReportsError(run, 201)) << run;
    const fx::DirectorySnapshot after = ReadBase(board);
    EXPECT_TRUE(fx::SameSnapshot(after, before));
    EXPECT_FALSE(fx::FindFile(board.msg_dir, "MSGHDR.TMP")) << "the marked copy is removed";
  }
}

}  // namespace
}  // namespace drovane::faults
