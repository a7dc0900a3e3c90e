// The two text rebuilds, run in-process on a text file in a temporary
// directory with the scan's results (the pack's scan tables) filled in by
// hand: which records come out, in which order, what the phase prints, and
// what a failure leaves behind.
#include "rebuild/text_rebuild.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/text_block.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "support/faulty_system.h"
#include "support/host.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

constexpr Location kTestPlace{0x7F00, 0};

namespace fs = std::filesystem;

constexpr char kNormalOutput[] = "\xFE Mapping (memory)\xFE Re-Building - MSGTXT.BBS";
constexpr char kInPlaceOutput[] = "\xFE Re-Building - MSGTXT.BBS       \r\n\xFE Mapping (memory)";

// 256 bytes that no other record number gives, the bytes after the length
// byte's count included, so a record that is not copied whole shows.
std::string RecordBytes(int r) {
  std::string bytes(kTxtSize, '\0');
  bytes[0] = static_cast<char>(r % 200);
  for (std::size_t i = 1; i < kTxtSize; ++i) bytes[i] = static_cast<char>((r * 131 + static_cast<int>(i) * 7) & 0xFF);
  bytes[1] = static_cast<char>(r & 0xFF);
  bytes[2] = static_cast<char>(r >> 8);
  return bytes;
}

struct Range {
  int first;
  int count;
};

struct TextCase {
  const char* name;
  int records;                      // whole records of MSGTXT.BBS
  int partial_bytes;                // bytes of a trailing partial record
  std::vector<Range> kept;          // bits set by the scan (may run past the end)
  std::uint32_t kept_text_records;  // records of the survivors, as the scan counted them
  std::uint32_t text_records_dropped;
};

const TextCase kCases[] = {
    {"Example120", 120, 0, {{0, 10}, {100, 20}}, 30, 90},
    {"MiddleBlockOnlySurvives", 150, 0, {{60, 10}}, 10, 140},
    {"NothingSurvives", 75, 0, {}, 0, 75},
    {"TextAcrossBlockBoundary", 100, 0, {{48, 5}}, 5, 95},
    {"EveryRecordSurvives", 73, 0, {{0, 73}}, 73, 0},
    {"EmptyFile", 0, 0, {}, 0, 0},
    {"LastBlockExactlyFifty", 100, 0, {{0, 5}, {60, 5}}, 10, 90},
    {"TrailingPartialRecord", 60, 100, {{0, 2}, {55, 5}}, 7, 53},
    {"EverythingKeptWithPartialRecord", 20, 17, {{0, 20}}, 20, 0},
    {"OnlyPartialRecord", 0, 100, {}, 0, 0},
    // A survivor whose text runs past the end of the file: its bits beyond
    // the measured length are set, and only the records that exist can be
    // copied.
    {"TextRunsPastTheEnd", 20, 0, {{15, 10}}, 10, 15},
    // Short and long gaps, a kept run longer than one read.
    {"GapsShortAndLongAndALongRun", 1200, 0, {{0, 3}, {5, 2}, {40, 600}, {641, 1}, {700, 10}, {1190, 10}}, 626, 574},
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A temporary message base directory and the scan's results for one text file.
class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.system = &fixture::Host();
    run_.settings.msg_path = dir_.string() + "/";
    CaptureOutput(true);
  }
  void TearDown() override { CaptureOutput(false); }

  // Writes MSGTXT.BBS and leaves the scan's results for it; returns the
  // records that must survive, in order.
  std::string Prepare(const TextCase& c) {
    std::string file;
    for (int r = 0; r < c.records; ++r) file += RecordBytes(r);
    file += std::string(static_cast<std::size_t>(c.partial_bytes), '\x5A');
    std::ofstream(TxtPath(), std::ios::binary) << file;
    old_text_ = file;

    ScanResult& scan = scan_;
    scan.text_records = c.records;
    scan.kept_text_records = c.kept_text_records;
    EXPECT_TRUE(scan.kept_text.Init(c.records));
    std::string kept;
    for (int r = 0; r < c.records; ++r) {
      for (const Range& range : c.kept) {
        if (r >= range.first && r < range.first + range.count) kept += RecordBytes(r);
      }
    }
    for (const Range& range : c.kept) scan.kept_text.SetRange(range.first, range.count);
    // A survivor for each range: the plan a pack in place would follow.
    scan.survivors = SurvivorTable();
    for (const Range& range : c.kept) {
      Survivor s;
      s.old_start = range.first;
      s.count = static_cast<std::int16_t>(range.count);
      scan.survivors.Add(s);
    }
    return kept;
  }

  fs::path TxtPath() const { return dir_ / "MSGTXT.BBS"; }
  fs::path TmpPath() const { return dir_ / "MSGTXT.TMP"; }

  fixture::TempDir temp_;
  const fs::path dir_ = temp_.path();
  RunContext run_;
  PackRun pack_{run_};
  ScanResult scan_;
  std::string old_text_;
};

class TextRebuildTest : public TextFileTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRebuildTest, NewFileHoldsTheKeptRecordsInOrder) {
  const TextCase& c = GetParam();
  const std::string kept = Prepare(c);
  const std::uint32_t dropped = RebuildText(pack_, scan_);

  EXPECT_EQ(FileBytes(TmpPath()), kept);
  EXPECT_EQ(FileBytes(TxtPath()), old_text_) << "MSGTXT.BBS is only read";
  EXPECT_EQ(dropped, c.text_records_dropped);
  EXPECT_EQ(TakeCapturedOutput(), kNormalOutput);
  EXPECT_FALSE(scan_.kept_text.IsLive());
}

TEST_P(TextRebuildTest, InPlaceLeavesTheSameRecordsAndCutsTheRest) {
  const TextCase& c = GetParam();
  const std::string kept = Prepare(c);
  InPlacePlan plan;
  plan.text_records = c.records;
  plan.survivors = scan_.survivors;
  InPlaceProgress progress(fixture::Host());
  progress.Begin((dir_ / "DROVANE.WIP").string(), dir_.string() + "/", plan, 0,
                 {CheckpointAt(InPlacePhase::kText, 0, 0), {}}, kTestPlace);
  CompactTextInPlace(pack_, scan_.kept_text, progress);
  // The checkpoint in force is the header phase's first, the text cut: the
  // text's progress says how much of it the pack wrote.
  EXPECT_EQ(progress.Now().phase, static_cast<std::uint8_t>(InPlacePhase::kHeaders));
  EXPECT_EQ(progress.Now().read, 0);
  const InPlaceFileProgress& text = progress.NowFiles().file[static_cast<int>(BaseFile::kText)];
  EXPECT_EQ(text.read, c.records);
  EXPECT_EQ(text.written, c.records == 0 ? 0 : static_cast<std::int64_t>(kept.size() / kTxtSize));
  EXPECT_EQ(progress.NowFiles().text_end, c.records);
  progress.Finish(kTestPlace);

  // An empty loop (no whole record) cuts nothing, not even a partial record.
  const std::string expected = c.records == 0 ? old_text_ : kept;
  EXPECT_EQ(FileBytes(TxtPath()), expected);
  EXPECT_FALSE(fs::exists(TmpPath()));
  EXPECT_FALSE(fs::exists(dir_ / "DROVANE.WIP"));
  EXPECT_EQ(TakeCapturedOutput(), kInPlaceOutput);
  EXPECT_FALSE(scan_.kept_text.IsLive());
}

INSTANTIATE_TEST_SUITE_P(Bases, TextRebuildTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(TextProgressFigure, SharesTruncateAndNothingToDoShowsFull) {
  const struct {
    std::int64_t done, whole;
    const char* shown;
  } figures[] = {
      // Normal mode over the 120-record example: read share per block.
      {50, 120, "   41%"},
      {100, 120, "   83%"},
      {120, 120, "   100%"},
      // In place over it: written share of the 30 survivors.
      {0, 30, "   0%"},
      {10, 30, "   33%"},
      {30, 30, "   100%"},
      // No surviving record (or an empty file) must not divide by zero.
      {0, 0, "   100%"},
      // Counts of a base beyond 16 bits.
      {99999, 100000, "   99%"},
      {4000000000, 4000000000, "   100%"},
  };
  for (const auto& f : figures) {
    EXPECT_EQ(TextProgressFigure(f.done, f.whole), f.shown) << f.done << " of " << f.whole;
  }
}

// A normal pack that fails at any file operation of the text rebuild
// reports it with its number and this phase's place, and the live text file
// is untouched.
TEST_F(TextFileTest, AnyFailedOperationLeavesMsgtxtUnchanged) {
  const TextCase c{"Failing", 130, 0, {{3, 40}, {90, 30}}, 70, 60};
  for (std::int64_t at = 1;; ++at) {
    Prepare(c);
    fixture::FaultySystem faulty(fixture::Host(), {.plan = {fixture::FaultPlan::Mode::kFailOnce, at, 101}});
    run_.system = &faulty;
    bool failed = false;
    try {
      RebuildText(pack_, scan_);
    } catch (const RunFailure& failure) {
      failed = true;
      EXPECT_EQ(failure.Code(), 101) << "operation " << at;
      EXPECT_EQ(failure.Where().module, 0x0401) << "operation " << at;
    }
    run_.system = &fixture::Host();
    TakeCapturedOutput();
    EXPECT_EQ(FileBytes(TxtPath()), old_text_) << "operation " << at;
    if (!failed) break;
    ASSERT_LT(at, 100) << "the phase never got through";
  }
}

}  // namespace
}  // namespace drovane
