// The index rebuild (-I) end to end: the three files it derives, what it
// prints and logs, and what it never touches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "run/version.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

class IndexRebuildTest : public ::testing::Test {
 protected:
  // Builds the board with stale index files, so that the rebuild shows.
  fx::Layout Build(fx::Description d) {
    d.settings.write_index = false;
    d.settings.info = InfoRecord{};
    base_ = fx::Build(d, dir_.path());
    fx::WriteBytes(base_.MsgFile("MSGIDX.BBS"), std::vector<std::uint8_t>(7, 0xEE));
    fx::WriteBytes(base_.MsgFile("MSGTOIDX.BBS"), std::vector<std::uint8_t>(100, 0xEE));
    return base_;
  }

  // Runs -I and checks the three files against what the headers call for,
  // and that the header and text files are byte for byte as they were.
  fx::RunResult RunAndCheck(const std::vector<std::string>& args = {"-I"}) {
    const auto hdr = fx::ReadBytes(base_.MsgFile("MSGHDR.BBS"));
    const auto txt = fx::ReadBytes(base_.MsgFile("MSGTXT.BBS"));
    fx::RunResult run = fx::RunDrovane(base_, args);
    EXPECT_TRUE(run.Exited(0)) << run;
    const fx::IndexFiles want = fx::ExpectedIndex(fx::ReadRecords<HdrRecord>(base_.MsgFile("MSGHDR.BBS")));
    EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGIDX.BBS")), fx::BytesOf(want.idx));
    EXPECT_EQ(fx::Texts(fx::ReadRecords<MsgToIdxRecord>(base_.MsgFile("MSGTOIDX.BBS"))), fx::Texts(want.to_idx));
    EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGINFO.BBS")), fx::BytesOf(want.info));
    EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGHDR.BBS")), hdr);
    EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGTXT.BBS")), txt);
    return run;
  }

  InfoRecord Info() { return fx::ReadRecords<InfoRecord>(base_.MsgFile("MSGINFO.BBS")).at(0); }

  fx::TempDir dir_;
  fx::Layout base_;
};

TEST_F(IndexRebuildTest, EmptyHeaderFileGivesEmptyIndexesAndAZeroSummary) {
  Build({});
  const fx::RunResult run = RunAndCheck();
  EXPECT_TRUE(fs::is_empty(base_.MsgFile("MSGIDX.BBS")));
  EXPECT_TRUE(fs::is_empty(base_.MsgFile("MSGTOIDX.BBS")));
  EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGINFO.BBS")), std::vector<std::uint8_t>(kInfoSize, 0));
  EXPECT_EQ(run.out, std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion +
                         "\r\n\r\n"
                         "\r\n\xFE REINDEX MODE ON\r\n\r\n"
                         "\xFE Re-Building - MSGTOIDX.BBS, MSGIDX.BBS, MSGINFO.BBS      \r\n\r\n" +
                         run.out.substr(run.out.find("\xFE RunTime")));
  EXPECT_TRUE(std::regex_match(run.out.substr(run.out.find("\xFE RunTime")),
                               std::regex("\xFE RunTime: 0 Min\\(s\\) \\d+\\.\\d\\d Secs\r\n")));
}

TEST_F(IndexRebuildTest, EveryHeaderIndexedDeletedAndReceivedToo) {
  fx::Description d;
  for (int i = 1; i <= 26; ++i) {
    fx::Message m{.num = i * 2, .board = 1 + i % 3, .to = "Reader " + std::to_string(i)};
    if (i % 5 == 0) m.attr = kAttrDeleted;
    if (i % 4 == 0) m.attr |= kAttrReceived;
    d.messages.push_back(m);
  }
  d.messages[3].to = std::string(35, 'W');  // a name that fills its record
  Build(d);
  RunAndCheck();
  const auto names = fx::ReadRecords<MsgToIdxRecord>(base_.MsgFile("MSGTOIDX.BBS"));
  ASSERT_EQ(names.size(), 26u);
  EXPECT_EQ(fx::Text(names[3]), kReceivedName);  // message 4 is received
  EXPECT_EQ(fx::Text(names[0]), "Reader 1");
  const InfoRecord info = Info();
  EXPECT_EQ(info.TotalActive.Get(), 26);
  EXPECT_EQ(info.LowMsg.Get(), 2);
  EXPECT_EQ(info.HighMsg.Get(), 52);
}

// The files are written over where they lie: what they held past the
// rebuilt records, a partial record too, is cut off.
TEST_F(IndexRebuildTest, LongerStaleFilesAreCutAfterTheRebuiltRecords) {
  fx::Description d;
  for (int i = 1; i <= 3; ++i) d.messages.push_back({.num = i, .board = 1, .to = "Reader"});
  Build(d);
  fx::WriteBytes(base_.MsgFile("MSGIDX.BBS"), std::vector<std::uint8_t>(10 * kIdxSize + 1, 0xEE));
  fx::WriteBytes(base_.MsgFile("MSGTOIDX.BBS"), std::vector<std::uint8_t>(10 * kToIdxSize + 5, 0xEE));
  fx::WriteBytes(base_.MsgFile("MSGINFO.BBS"), std::vector<std::uint8_t>(2 * kInfoSize + 3, 0xEE));
  RunAndCheck();
  EXPECT_EQ(fs::file_size(base_.MsgFile("MSGTOIDX.BBS")), 3 * kToIdxSize);
}

TEST_F(IndexRebuildTest, BadBoardsAreIndexedLoggedAndCountedNowhere) {
  fx::Description d;
  d.messages = {{.num = 10, .board = 0}, {.num = 11, .board = 201}, {.num = 12, .board = 200}};
  Build(d);
  RunAndCheck({"-I", "-LOG"});
  const auto idx = fx::ReadRecords<IdxRecord>(base_.MsgFile("MSGIDX.BBS"));
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[1].Board, 201);
  const InfoRecord info = Info();
  EXPECT_EQ(info.TotalActive.Get(), 3);
  EXPECT_EQ(info.ActiveMsgs[199].Get(), 1);
  const std::string log = fx::ReadText(base_.WorkFile("drovane.log"));
  const std::string stamp = "> \\d\\d/\\d\\d/\\d{2,3} \\d\\d:\\d\\d:\\d\\d  ";
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "Bad area 0\r\n" + stamp + "In message number 10\r\n" + stamp +
                                                "Bad area 201\r\n" + stamp + "In message number 11\r\n")))
      << log;
}

TEST_F(IndexRebuildTest, LowestNumberRestartsAfterANumberZero) {
  struct Case {
    std::vector<int> numbers;
    int low, high;
  };
  const Case cases[] = {{{5, 0, 3}, 3, 5}, {{5, 3, 0}, 0, 5}, {{7, 9, 8}, 7, 9}};
  for (const Case& c : cases) {
    fx::Description d;
    for (int n : c.numbers) d.messages.push_back({.num = n});
    Build(d);
    RunAndCheck();
    const InfoRecord info = Info();
    EXPECT_EQ(info.LowMsg.Get(), c.low) << c.numbers[1];
    EXPECT_EQ(info.HighMsg.Get(), c.high) << c.numbers[1];
  }
}

TEST_F(IndexRebuildTest, TrailingPartialHeaderIsIgnored) {
  fx::Description d;
  d.messages = {{.num = 1}, {.num = 2}};
  Build(d);
  std::ofstream(base_.MsgFile("MSGHDR.BBS"), std::ios::binary | std::ios::app) << std::string(100, 'x');
  RunAndCheck();
  EXPECT_EQ(fx::ReadRecords<IdxRecord>(base_.MsgFile("MSGIDX.BBS")).size(), 2u);
  EXPECT_EQ(Info().TotalActive.Get(), 2);
}

TEST_F(IndexRebuildTest, MoreHeadersThanCanBeIndexedAreRefusedBeforeAnythingIsEmptied) {
  Build({});
  fx::WriteBytes(base_.MsgFile("MSGHDR.BBS"), std::vector<std::uint8_t>(32768 * kHdrSize, 1));
  const auto idx = fx::ReadBytes(base_.MsgFile("MSGIDX.BBS"));
  const fx::RunResult run = fx::RunDrovane(base_, {"-I"});
  EXPECT_TRUE(run.Exited(201)) << run;
  EXPECT_NE(run.out.find("\xFE Too many headers to index: 32768, the limit is 32767\r\n"), std::string::npos) << run;
  EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGIDX.BBS")), idx);
}

TEST_F(IndexRebuildTest, MissingHeaderFileFailsAndLeavesTheIndexes) {
  Build({});
  fs::remove(base_.MsgFile("MSGHDR.BBS"));
  const auto idx = fx::ReadBytes(base_.MsgFile("MSGIDX.BBS"));
  const fx::RunResult run = fx::RunDrovane(base_, {"-I"});
  EXPECT_TRUE(run.Exited(2)) << run;
  EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGIDX.BBS")), idx);
}

TEST_F(IndexRebuildTest, FullDiskWhileWritingFailsWithDiskWriteError) {
  fx::Description d;
  for (int i = 1; i <= 30; ++i) d.messages.push_back({.num = i});
  Build(d);
  const auto hdr = fx::ReadBytes(base_.MsgFile("MSGHDR.BBS"));
  // Every operation from the 12th on fails as a full disk would: past the
  // start-up opens, inside the rebuild.
  const fx::RunResult run = fx::RunFaultyDrovane(base_, {"-I"}, {{"DROVANE_FAULT", "fail-from:12:101"}});
  EXPECT_TRUE(run.Exited(101)) << run;
  EXPECT_NE(run.out.find("\xFE I/O ERROR      :Disk write error\r\n"), std::string::npos) << run;
  EXPECT_EQ(fx::ReadBytes(base_.MsgFile("MSGHDR.BBS")), hdr);
}

}  // namespace
}  // namespace drovane
