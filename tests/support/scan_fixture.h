// Headers and board records built field by field for the tests of the scan
// layer, and a fixture whose pack runs against a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/records.h"
#include "run/console.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace drovane::scantest {

// A live header on `board` with text records [start, start + recs).
inline HdrRecord MakeHdr(std::int16_t num, std::uint8_t board, std::uint16_t start, std::int16_t recs,
                         std::string_view date = "01-01-24", std::uint8_t attr = 0) {
  HdrRecord h;
  std::memset(&h, 0, sizeof h);
  h.MsgNum = num;
  h.Board = board;
  h.StartRec = start;
  h.NumRecs = recs;
  h.MsgAttr = attr;
  h.PostDate.Assign(date);
  h.PostTime.Assign("12:00");
  h.WhoTo.Assign("All");
  h.WhoFrom.Assign("Sysop");
  h.Subj.Assign("Subject " + std::to_string(num));
  return h;
}

inline BoardRecord MakeBoard(std::string_view name, std::uint16_t keep, std::uint16_t kill_rcvd,
                             std::uint16_t kill_old) {
  BoardRecord b;
  std::memset(&b, 0, sizeof b);
  b.Name.Assign(name);
  b.KeepCnt = keep;
  b.KillRcvd = kill_rcvd;
  b.KillOld = kill_old;
  return b;
}

// A pack whose run settings point at a scratch directory used as both the
// message base and the system directory; standard output is captured.
class BaseDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program spells a directory with its trailing separator.
    run_.system = &fixture::Host();
    run_.settings.msg_path = dir_.path().string() + "/";
    run_.settings.sys_path = dir_.path().string() + "/";
    CaptureOutput(true);
  }
  void TearDown() override { CaptureOutput(false); }
  std::filesystem::path Base(std::string_view name) const { return dir_.path() / name; }

  fixture::TempDir dir_;
  RunContext run_;
  PackRun pack_{run_};
};

}  // namespace drovane::scantest
