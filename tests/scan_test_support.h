// Helpers for the tests of the scan layer: a temporary message base
// directory, record files written and read back whole, and headers built
// field by field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "run/console.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "support/run_binary.h"

namespace drovane::scantest {

// The harness's temporary directory, with the spellings the scan tests use.
class TempDir {
 public:
  const std::filesystem::path& Path() const { return dir_.path(); }
  std::string File(std::string_view name) const { return (dir_.path() / name).string(); }
  // The directory as the program spells it: with a trailing separator.
  std::string WithSeparator() const { return dir_.path().string() + "/"; }

 private:
  fixture::TempDir dir_;
};

template <typename T>
void WriteFileRecords(const std::string& path, const std::vector<T>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(T)));
  ASSERT_TRUE(out.good()) << path;
}

template <typename T>
std::vector<T> ReadFileRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> records(bytes.size() / sizeof(T));
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
  return records;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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

// A pack whose run settings point at a temporary directory used as both
// the message base and the system directory; standard output is captured.
class BaseDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.settings.MsgPath = dir_.WithSeparator();
    run_.settings.Syspath = dir_.WithSeparator();
    CaptureOutput(true);
  }
  void TearDown() override { CaptureOutput(false); }
  std::string Base(std::string_view name) const { return dir_.File(name); }

  TempDir dir_;
  RunContext run_;
  PackRun pack_{run_};
};

}  // namespace drovane::scantest
