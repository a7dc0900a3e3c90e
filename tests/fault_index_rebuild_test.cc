// The index rebuild (-I) that fails or crashes at every one of its file
// operations: it only ever writes the three index files, so whatever
// happens the headers, the texts and the user files are untouched, and a
// failed run reports its error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_builder/random_board.h"
#include "support/fault_loops.h"
#include "support/temp_dir.h"

namespace drovane::faults {
namespace {

const std::vector<std::string> kReindex = {"-I"};

class IndexRebuildFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    fx::RandomOptions options;
    options.messages = 40;  // two blocks of headers and a part block
    options.users = 2;
    fx::Description d = fx::RandomBoard(7, options);
    d.settings.msg_path_form = fx::MsgPathForm::kRelative;
    template_ = fx::Build(d, dir_.path() / "template");
    original_ = ReadBase(template_);
    const fx::Layout reference = fx::CopyBoard(template_, dir_.path() / "reference");
    fx::RunResult clean;
    trace_ = TraceOf(reference, kReindex, &clean);
    ASSERT_TRUE(clean.Exited(0)) << clean;
  }

  // The files the index rebuild must never write.
  std::optional<std::string> CheckUntouched(const fx::Layout& board, const std::string& what) {
    const fx::DirectorySnapshot now = ReadBase(board);
    for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "USERS.BBS", "LASTREAD.BBS"}) {
      const auto it = now.find(name);
      if (it == now.end() || it->second != original_.at(name)) return what + ": " + name + " changed";
    }
    return std::nullopt;
  }

  fx::TempDir dir_;
  fx::Layout template_;
  std::vector<std::string> trace_;
  fx::DirectorySnapshot original_;
};

TEST_F(IndexRebuildFaults, NeitherAnErrorNorACrashAtAnyOperationTouchesHeadersOrTexts) {
  struct Injection {
    const char* plan;
    int error;  // 0: a crash
  };
  const std::vector<Injection> injections = {{"fail-once", 101}, {"fail-from", 101}, {"fail-once", 100},
                                             {"fail-from", 100}, {"fail-once", 5},   {"fail-from", 5},
                                             {"kill", 0},        {"crash", 0}};
  for (const Injection& injection : injections) {
    if (!kPowerCutsSimulated && IsPowerCut(injection.plan)) continue;  // the kill covers the crash
    const auto operations = static_cast<std::int64_t>(trace_.size()) + (injection.error == 0 ? 1 : 0);
    const std::int64_t points = ForEachOperation(trace_, operations, [&](std::int64_t n) -> std::optional<std::string> {
      std::string plan = std::string(injection.plan) + ":" + std::to_string(n);
      if (injection.error != 0) plan += ":" + std::to_string(injection.error);
      const std::string what = plan + " (" + Operation(trace_, n) + ")";
      const fx::Layout board = fx::CopyBoard(template_, dir_.path() / ("run-" + std::to_string(n)));
      const fx::RunResult run = RunPlan(board, kReindex, plan);
      std::optional<std::string> problem;
      if (injection.error == 0) {
        if (!run.Exited(fx::kCrashExitCode)) problem = what + ": the run did not crash";
      } else if (!run.Exited(0) && (!run.Exited(injection.error) || !ReportsError(run, injection.error))) {
        problem = what + ": want the report of error " + std::to_string(injection.error) + ", got exit code " +
                  std::to_string(run.exit_code) + "\n" + run.out;
      }
      if (!problem) problem = CheckUntouched(board, what);
      std::error_code ec;
      fs::remove_all(board.root, ec);
      return problem;
    });
    Tally(std::string("index rebuild ") + injection.plan + " " + std::to_string(injection.error), points);
  }
}

// The rebuilt files are on disk before the job reports that it is done: a
// power cut as the run exits loses none of them (the index files start out
// lost, so that the rebuilt ones differ from what the disk held before).
TEST_F(IndexRebuildFaults, APowerCutAsTheRunEndsKeepsTheRebuiltFiles) {
  if (!kPowerCutsSimulated) GTEST_SKIP() << kNoPowerCuts;
  const fx::Layout lost = fx::CopyBoard(template_, dir_.path() / "lost");
  for (const char* name : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS"}) fx::WriteBytes(lost.MsgFile(name), {});
  const fx::Layout reference = fx::CopyBoard(lost, dir_.path() / "lost-reference");
  ASSERT_TRUE(RunPlan(reference, kReindex, "").Exited(0));
  const fx::DirectorySnapshot rebuilt = ReadBase(reference);
  const std::string at_exit = std::to_string(trace_.size() + 1);
  for (const std::string& plan : {"crash:" + at_exit, "crash-dir:" + at_exit}) {
    SCOPED_TRACE(plan);
    const fx::Layout board = fx::CopyBoard(lost, dir_.path() / "lost-run");
    const fx::RunResult run = RunPlan(board, kReindex, plan);
    ASSERT_TRUE(run.Exited(fx::kCrashExitCode)) << run;
    const fx::DirectorySnapshot after = ReadBase(board);
    EXPECT_TRUE(fx::SameSnapshot(after, rebuilt));
  }
}

}  // namespace
}  // namespace drovane::faults
