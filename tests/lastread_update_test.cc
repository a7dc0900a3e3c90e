// End-to-end tests of the last-read update: users' pointers follow the new
// numbers in both pack modes, whatever the two user files hold.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "run/console.h"
#include "support/directory_snapshot.h"
#include "support/host.h"
#include "support/pack_expectations.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

using namespace packtest;

// Pointers on, between, below and above the messages, 0 and the largest.
const std::vector<std::uint16_t> kPointers = {0, 50, 100, 103, 105, 107, 110, 200, 65535};

std::uint16_t PointerFor(std::size_t record, std::size_t board) {
  return kPointers[(record + board) % kPointers.size()];
}

// Survivors 100, 105, 110 become 1, 2, 3; 103 and 112 go.
fx::Description Board(int users) {
  fx::Description d;
  d.messages = {
      {.num = 100}, {.num = 103, .attr = kAttrDeleted}, {.num = 105}, {.num = 110}, {.num = 112, .attr = kAttrDeleted}};
  for (int u = 0; u < users; ++u) {
    d.users.push_back({.high_msg_read = PointerFor(static_cast<std::size_t>(u), 3)});
  }
  d.settings.write_lastread = false;  // written below, with every board set
  return d;
}

std::vector<LastReadType> LastReadRecords(std::size_t count) {
  std::vector<LastReadType> records(count);
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t b = 0; b < kBoardCount; ++b) records[r].LastRead[b] = PointerFor(r, b);
  }
  return records;
}

struct UserCase {
  const char* name;
  int users;                            // USERS.BBS records; -1: no USERS.BBS
  std::optional<std::size_t> lastread;  // LASTREAD.BBS records; nothing: no LASTREAD.BBS
};

const UserCase kUserCases[] = {
    {"OneUser", 1, 1},
    {"TwoUsers", 2, 2},
    {"ThirtyUsersTwoSteps", 30, 30},
    {"LastReadShorterInOneStep", 20, 17},
    {"LastReadShorterAcrossSteps", 30, 3},
    {"LastReadLonger", 5, 30},
    {"LastReadEmpty", 4, 0},
    {"NoLastRead", 30, std::nullopt},
    {"NoUsers", -1, 27},
    {"BothEmpty", 0, 0},
    {"BothMissing", -1, std::nullopt},
};

struct ModeCase {
  UserCase users;
  bool in_place;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.users.name << (c.in_place ? " in place" : ""); }

class LastReadUpdate : public ::testing::TestWithParam<ModeCase> {};

// Every user record and every LASTREAD record is translated (the greatest
// surviving number not above a pointer gives its new number); LASTREAD gains
// a zero record for each user it lacks, USERS never grows, a missing file
// stays missing, and the progress line shows the last record number once.
TEST_P(LastReadUpdate, TranslatesEveryRecordOfBothFiles) {
  const UserCase& c = GetParam().users;
  const bool in_place = GetParam().in_place;
  fx::Description d = Board(std::max(c.users, 0));
  d.settings.write_users = c.users >= 0;
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  const std::vector<LastReadType> lastread_before = LastReadRecords(c.lastread.value_or(0));
  if (c.lastread) fx::WriteRecords(base.msg_dir / names::kLastRead, lastread_before);

  std::vector<std::string> args = {"-P", "-R"};
  if (in_place) args.push_back("-W");
  const fx::RunResult run = fx::RunDrovane(base, args);
  ASSERT_TRUE(run.Exited(0)) << run;

  const auto survivors = Survivors(base.headers, true);
  ASSERT_EQ(survivors.size(), 3u);
  EXPECT_EQ(PointerAfter(survivors, 103), 1);
  EXPECT_EQ(PointerAfter(survivors, 105), 2);

  if (c.users >= 0) {
    const auto users = Records<UserRecord>(base, names::kUsers);
    ASSERT_EQ(users.size(), base.users.size());
    for (std::size_t u = 0; u < users.size(); ++u) {
      UserRecord want = base.users[u];
      want.HighMsgRead = PointerAfter(survivors, base.users[u].HighMsgRead);
      EXPECT_TRUE(fx::SameBytes(users[u], want)) << "user " << u;
    }
  } else {
    EXPECT_FALSE(Exists(base, names::kUsers));
  }
  const std::size_t treated = std::max<std::size_t>(std::max(c.users, 0), c.lastread.value_or(0));
  if (c.lastread) {
    const auto lastread = Records<LastReadType>(base, names::kLastRead);
    ASSERT_EQ(lastread.size(), treated);
    for (std::size_t r = 0; r < treated; ++r) {
      for (std::size_t b = 0; b < kBoardCount; ++b) {
        const std::uint16_t old = r < lastread_before.size() ? lastread_before[r].LastRead[b].Get() : 0;
        ASSERT_EQ(lastread[r].LastRead[b], PointerAfter(survivors, old)) << "record " << r << " board " << b + 1;
      }
    }
  } else {
    EXPECT_FALSE(Exists(base, names::kLastRead));
  }
  EXPECT_FALSE(HasTmpFiles(base));

  // What the update writes, between the header rebuild and what follows it.
  std::string update;
  if (c.users >= 0 || c.lastread) {
    if (treated > 0)
      update = std::string(kBulletText) + "Updating Lastread Pointers [" + std::to_string(treated - 1) + "]";
    update += "\r\n";
  }
  const std::string before = "MSGINFO.BBS      \r\n\r\n";
  const std::string after = in_place ? "\r\n\xFE Packing Complete" : "\xFE Erasing Original Files";
  EXPECT_NE(run.out.find(before + update + after), std::string::npos) << run;
}

std::vector<ModeCase> AllModeCases() {
  std::vector<ModeCase> cases;
  for (const bool in_place : {false, true}) {
    for (const UserCase& c : kUserCases) cases.push_back({c, in_place});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, LastReadUpdate, ::testing::ValuesIn(AllModeCases()), [](const auto& info) {
  return std::string(info.param.users.name) + (info.param.in_place ? "_InPlace" : "_Normal");
});

// Without renumbering the user files are neither read nor written.
TEST(LastReadUpdateOff, UserFilesUntouchedWithoutRenumbering) {
  for (const bool in_place : {false, true}) {
    fx::Description d = Board(3);
    fx::TempDir dir;
    const fx::Layout base = fx::Build(d, dir.path());
    fx::WriteRecords(base.msg_dir / names::kLastRead, LastReadRecords(3));
    const auto users_before = fx::ReadBytes(base.msg_dir / names::kUsers);
    const auto lastread_before = fx::ReadBytes(base.msg_dir / names::kLastRead);
    const fx::RunResult run =
        fx::RunDrovane(base, in_place ? std::vector<std::string>{"-P", "-W"} : std::vector<std::string>{"-P"});
    ASSERT_TRUE(run.Exited(0)) << run;
    EXPECT_EQ(fx::ReadBytes(base.msg_dir / names::kUsers), users_before);
    EXPECT_EQ(fx::ReadBytes(base.msg_dir / names::kLastRead), lastread_before);
    EXPECT_EQ(run.out.find("Updating Lastread"), std::string::npos) << run;
  }
}

struct LockCase {
  const char* name;
  const char* locked;
  std::vector<std::string> args;
  int last_number;
  int exit_code;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockedUserFile : public ::testing::TestWithParam<LockCase> {};

// A user file held by another program fails a renumbering pack with "File
// access denied" before anything of the base changes, in both modes (the
// in-place pack checks before its scan, also when the scan would switch
// renumbering on by itself). A pack that does not renumber does not need the
// user files and goes on.
TEST_P(LockedUserFile, FailsBeforeTheBaseChanges) {
  const LockCase& c = GetParam();
  fx::Description d = Board(4);
  d.messages.push_back({.num = c.last_number});
  fx::TempDir dir;
  const fx::Layout base = fx::Build(d, dir.path());
  fx::WriteRecords(base.msg_dir / names::kLastRead, LastReadRecords(4));
  const fx::DirectorySnapshot before = fx::SnapshotOf(base.msg_dir);

  platform::RecordFile holder;
  ASSERT_EQ(holder.OpenExisting(fx::Host(), (base.msg_dir / c.locked).string(), 1), 0);
  const fx::RunResult run = fx::RunDrovane(base, c.args);
  holder.Close();

  ASSERT_TRUE(run.Exited(c.exit_code)) << run;
  const fx::DirectorySnapshot after = fx::SnapshotOf(base.msg_dir);
  if (c.exit_code != 0) {
    EXPECT_NE(run.out.find("ERROR NUMBER   :5\r\n"), std::string::npos) << run;
    EXPECT_TRUE(fx::SameSnapshot(after, before));
  } else {
    EXPECT_EQ(after.at(c.locked), before.at(c.locked));
    EXPECT_NE(after.at(names::kMsgHdr), before.at(names::kMsgHdr));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockedUserFile,
    ::testing::Values(LockCase{"UsersNormal", names::kUsers, {"-P", "-R"}, 120, 5},
                      LockCase{"LastReadNormal", names::kLastRead, {"-P", "-R"}, 120, 5},
                      LockCase{"UsersInPlace", names::kUsers, {"-P", "-R", "-W"}, 120, 5},
                      LockCase{"LastReadInPlace", names::kLastRead, {"-P", "-R", "-W"}, 120, 5},
                      LockCase{"UsersInPlaceAutomaticRenumbering", names::kUsers, {"-P", "-W"}, 25001, 5},
                      LockCase{"UsersInPlaceNoRenumbering", names::kUsers, {"-P", "-W"}, 120, 0},
                      LockCase{"UsersNormalNoRenumbering", names::kUsers, {"-P"}, 120, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovane
