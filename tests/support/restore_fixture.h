// The board of the restore tests: a purge with the wrong KeepCnt drops
// what should have stayed, a -BAK pack keeps it, and the board posts after
// the pack; and drovane-restore run in the test's own process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/board_builder.h"
#include "check/base_checks.h"
#include "check/base_loader.h"
#include "platform/host_system.h"
#include "restore/restore_program.h"
#include "support/carried_post.h"
#include "support/run_in_process.h"

namespace drovane::fixture {

// Board 1 keeps three messages (the wrong KeepCnt), so that a purge drops
// 1 to 5 there; 14 on board 3 is marked deleted. Replies: 5 to 4, 4 to 1,
// 8 to 2, 12 to 10, 13 sees also 3.
inline Description MorningAfterBoard() {
  Description d;
  d.settings.msg_path_form = MsgPathForm::kRelative;
  d.boards = {{.number = 1, .keep_cnt = 3}};
  for (int n = 1; n <= 14; ++n) {
    Message m{.num = n, .board = n <= 8 ? 1 : n <= 12 ? 2 : 3, .text_records = 1 + n % 3};
    m.subject = "Message " + std::to_string(n);
    m.to = n % 4 == 0 ? "Sysop" : "All";
    if (n == 6) m.attr = kAttrReceived;
    if (n == 14) m.attr = kAttrDeleted;
    m.reply_to = n == 5 ? 4 : n == 4 ? 1 : n == 8 ? 2 : n == 12 ? 10 : 0;
    m.see_also = n == 13 ? 3 : 0;
    d.messages.push_back(m);
  }
  d.users = {{.high_msg_read = 8, .last_read = {{1, 8}}}};
  return d;
}

inline RunResult Restore(const Layout& board, const std::vector<std::string>& args, const std::string& plan = {},
                         const std::map<std::string, std::string>& env = {}) {
  const auto program = [](platform::OperatingSystem& system, int argc, char** argv) {
    return restore::RunRestoreProgram(system, argc, argv);
  };
  return RunProgramInProcess(program, "drovane-restore", board, args, plan, env);
}

// The board packed with -DEL -BAK (its kept base the one built) and a post
// made since.
inline Layout PackedAndPosted(const std::filesystem::path& root) {
  const Layout board = Build(MorningAfterBoard(), root);
  const RunResult pack = RunInProcess(board, {"-P", "-DEL", "-BAK"});
  EXPECT_TRUE(pack.Exited(0)) << pack;
  AppendPost(board, TodaysPost("Posted since", {"after the pack"}));
  return board;
}

inline std::string SubjectOf(const HdrRecord& h) { return std::string(h.Subj.View()); }

inline std::vector<std::string> Subjects(const std::vector<HdrRecord>& headers) {
  std::vector<std::string> subjects;
  for (const HdrRecord& h : headers) subjects.push_back(SubjectOf(h));
  return subjects;
}

// The problems drovane-check finds in the base.
inline std::vector<check::Problem> ProblemsOf(const Layout& board) {
  platform::HostSystem host;
  check::BaseLocation where{&host, board.msg_dir.string() + "/", board.sys_dir.string() + "/"};
  return check::CheckBase(check::LoadBase(where, {}));
}

inline std::string ProblemLines(const std::vector<check::Problem>& problems) {
  std::string lines;
  for (const check::Problem& p : problems) lines += check::ProblemLine(p) + "\n";
  return lines;
}

}  // namespace drovane::fixture
