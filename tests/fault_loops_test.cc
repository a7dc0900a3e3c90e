// The fault loops' sample: which operations a loop runs when it runs only
// a share of them. Every kind of operation on every kind of file must be hit
// in every run, and the runs of one share, rotated, must together hit
// every operation.
#include "support/fault_loops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace drovane::faults {
namespace {

TEST(OperationKey, IsTheKindAndTheKindOfFile) {
  const struct {
    const char* line;
    const char* key;
  } cases[] = {
      {"3 read /tmp/board/msg/MSGHDR.BBS", "read .BBS"},
      {"1 open MORVACFG.DAT", "open .DAT"},
      {"12 create C:\\BBS\\MSG\\msgtxt.tmp", "create .TMP"},
      {"13 write /tmp/board.d/msg/DROVANE.JNL", "write .JNL"},
      {"40 sync /tmp/board/msg/", "sync "},
      {"41 write text", "write TEXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(OperationKey(c.line), c.key) << c.line;
}

// A run's operations as a trace: a few files opened, read many times,
// written, closed.
std::vector<std::string> LongTrace() {
  std::vector<std::string> trace;
  auto add = [&](const std::string& what) { trace.push_back(std::to_string(trace.size() + 1) + " " + what); };
  for (const char* file : {"MSGHDR.BBS", "MSGTXT.BBS", "USERS.BBS"}) add(std::string("open /b/msg/") + file);
  for (int i = 0; i < 200; ++i) add(i % 3 == 0 ? "read /b/msg/MSGHDR.BBS" : "read /b/msg/MSGTXT.BBS");
  for (int i = 0; i < 50; ++i) add("write /b/msg/MSGHDR.TMP");
  add("sync /b/msg/MSGHDR.TMP");
  add("rename /b/msg/MSGHDR.TMP");
  for (const char* file : {"MSGHDR.BBS", "MSGTXT.BBS", "USERS.BBS"}) add(std::string("close /b/msg/") + file);
  return trace;
}

TEST(LoopPoints, WithoutASampleRunEveryOperation) {
  const std::vector<std::string> trace = LongTrace();
  const auto count = static_cast<std::int64_t>(trace.size());
  const std::vector<std::int64_t> points = LoopPoints(trace, 1, count + 1, LoopSample{});
  ASSERT_EQ(points.size(), trace.size() + 1);
  for (std::int64_t n = 1; n <= count + 1; ++n) EXPECT_EQ(points[static_cast<std::size_t>(n - 1)], n);
  EXPECT_EQ(LoopPoints(trace, 10, 20, LoopSample{}).front(), 10);
}

TEST(LoopPoints, ASampleHitsEveryKindOnEveryKindOfFileAndItsRotationsHitEverything) {
  const std::vector<std::string> trace = LongTrace();
  const auto count = static_cast<std::int64_t>(trace.size());
  for (const std::int64_t share : {2, 5, 8}) {
    SCOPED_TRACE("one in " + std::to_string(share));
    std::set<std::int64_t> over_all_rotations;
    for (std::int64_t rotation = 0; rotation < share; ++rotation) {
      // Past the end too: a crash as the run exits.
      const std::vector<std::int64_t> points = LoopPoints(trace, 1, count + 1, {share, rotation});
      std::set<std::string> keys;
      for (const std::int64_t n : points) {
        if (n <= count) keys.insert(OperationKey(trace[static_cast<std::size_t>(n - 1)]));
      }
      std::set<std::string> all_keys;
      for (const std::string& line : trace) all_keys.insert(OperationKey(line));
      EXPECT_EQ(keys, all_keys) << "rotation " << rotation;
      EXPECT_EQ(points.back(), count + 1) << "the last point is always run";
      // One in `share`, the first of each key and the last, no more.
      EXPECT_LE(points.size(), (trace.size() + 1) / static_cast<std::size_t>(share) + 1 + all_keys.size() + 1);
      over_all_rotations.insert(points.begin(), points.end());
    }
    EXPECT_EQ(over_all_rotations.size(), trace.size() + 1);
  }
}

}  // namespace
}  // namespace drovane::faults
