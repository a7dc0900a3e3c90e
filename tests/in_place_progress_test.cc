// The progress record of a write-in-place pack: what a later run reads back
// from it after the writing run was cut off at any point.
#include "rebuild/in_place_progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/records.h"
#include "support/host.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;

constexpr Location kHere{0x7F00, 0};

// Puts `next` in force with nothing saved for the chunk after it.
void Advance(InPlaceProgress& progress, const InPlaceCheckpointRecord& next) {
  const InPlaceStep step{next, {}};
  progress.Commit(&step, {}, kHere);
}

class InPlaceProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "DROVANE.WIP").string();
    directory_ = dir_.path().string() + "/";
    plan_.flags = kInPlaceRenumber | kInPlacePurge;
    plan_.year = 2026;
    plan_.month = 12;
    plan_.day = 22;
    plan_.text_records = 700;
    plan_.header_records = 90;
    plan_.survivors.Renumber(true);
    for (int k = 0; k < 40; ++k) {
      Survivor s;
      s.header = 2 * k;
      s.old_start = 10 * k;
      s.count = 3;
      s.old_num = static_cast<std::int16_t>(100 + 2 * k);
      plan_.survivors.Add(s);
    }
  }

  InPlaceCheckpointRecord At(InPlacePhase phase, std::int64_t read, std::int64_t written) const {
    InPlaceCheckpointRecord c{};
    c.phase = static_cast<std::uint8_t>(phase);
    c.read = read;
    c.written = written;
    return c;
  }

  // Overwrites `bytes` bytes of the record at `offset` with 0xEE, as a
  // write cut short by a power cut leaves them.
  void Scribble(std::int64_t offset, std::int64_t bytes) const {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    const std::string junk(static_cast<std::size_t>(bytes), '\xEE');
    f.write(junk.data(), bytes);
  }

  std::string ReadAt(std::int64_t offset, std::int64_t bytes) const {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(offset);
    std::string got(static_cast<std::size_t>(bytes), '\0');
    f.read(got.data(), bytes);
    got.resize(static_cast<std::size_t>(f.gcount()));
    return got;
  }
  void WriteAt(std::int64_t offset, const std::string& bytes) const {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fx::TempDir dir_;
  std::string path_;
  std::string directory_;
  InPlacePlan plan_;
};

TEST_F(InPlaceProgressTest, ALaterRunReadsThePlanTheTableAndTheNewestCheckpoint) {
  {
    InPlaceProgress progress(fx::Host());
    progress.Begin(path_, directory_, plan_, 20000, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
    Advance(progress, At(InPlacePhase::kText, 50, 40));
    Advance(progress, At(InPlacePhase::kHeaders, 0, 0));
  }
  EXPECT_LE(fs::file_size(path_), static_cast<std::uintmax_t>(InPlaceProgress::FileBytes(40, 20000)));
  InPlaceProgress later(fx::Host());
  ASSERT_EQ(later.Load(path_, directory_, kHere), InPlaceRecordState::kInterrupted);
  EXPECT_EQ(later.Now().sequence.Get(), 3u);
  EXPECT_EQ(later.Now().phase, static_cast<std::uint8_t>(InPlacePhase::kHeaders));
  EXPECT_TRUE(later.Plan().Has(kInPlaceRenumber));
  EXPECT_FALSE(later.Plan().Has(kInPlaceClean));
  EXPECT_EQ(later.Plan().year, 2026);
  EXPECT_EQ(later.Plan().text_records, 700);
  ASSERT_EQ(later.Plan().survivors.Size(), 40u);
  EXPECT_EQ(later.Plan().survivors[39].old_num, 178);
  EXPECT_EQ(later.RedoBytes(), 20000);
  later.Finish(kHere);
  EXPECT_FALSE(fs::exists(path_));
}

// A checkpoint torn by a power cut (whole sectors of it over those of the
// one it replaces) leaves the one before it in force; a record whose only
// checkpoint is torn was never begun and goes; bytes no torn write leaves
// (a sector that fails its digest, a damaged plan or table) make the
// record damaged, and it stays.
// The survivor table in memory and the one DROVANE.WIP keeps are two
// layouts: every field lands in its own place of the record and comes back
// from it.
TEST_F(InPlaceProgressTest, TheTableKeepsEverySurvivorFieldInItsRecordPlace) {
  const auto same = [](const SurvivorTable& a, const SurvivorTable& b, std::size_t k) {
    return a[k].header == b[k].header && a[k].old_start == b[k].old_start && a[k].count == b[k].count &&
           a[k].old_num == b[k].old_num && a.NewNum(k) == b.NewNum(k) && a.NewStart(k) == b.NewStart(k);
  };
  {
    InPlaceProgress progress(fx::Host());
    progress.Begin(path_, directory_, plan_, 20000, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
  }
  const std::size_t survivors = plan_.survivors.Size();
  const std::string table = ReadAt(kTableOffset, static_cast<std::int64_t>(survivors * sizeof(InPlaceSurvivor)));
  ASSERT_EQ(table.size(), survivors * sizeof(InPlaceSurvivor));
  for (std::size_t k = 0; k < survivors; ++k) {
    InPlaceSurvivor r{};
    std::memcpy(&r, table.data() + k * sizeof r, sizeof r);
    const Survivor& want = plan_.survivors[k];
    EXPECT_EQ(r.header.Get(), want.header) << k;
    EXPECT_EQ(r.old_start.Get(), want.old_start) << k;
    EXPECT_EQ(r.count.Get(), want.count) << k;
    // Renumbered, each text of 3 records after the one before.
    EXPECT_EQ(r.new_num.Get(), static_cast<std::int16_t>(k + 1)) << k;
    EXPECT_EQ(r.old_num.Get(), want.old_num) << k;
    EXPECT_EQ(r.new_start.Get(), 3 * k) << k;
  }
  InPlaceProgress later(fx::Host());
  ASSERT_EQ(later.Load(path_, directory_, kHere), InPlaceRecordState::kInterrupted);
  ASSERT_EQ(later.Plan().survivors.Size(), survivors);
  for (std::size_t k = 0; k < survivors; ++k) EXPECT_TRUE(same(later.Plan().survivors, plan_.survivors, k)) << k;
  later.Finish(kHere);
}

TEST_F(InPlaceProgressTest, ARecordCutShortIsNeverTakenForAWholeOne) {
  struct Case {
    const char* what;
    int advances;              // checkpoints after the first
    std::int64_t damage_at;    // where the damage goes
    bool torn;                 // the slot's sectors from `damage_at` on go back to what they were
    InPlaceRecordState state;  // what Load finds
    std::uint64_t in_force;    // when interrupted
  };
  const std::int64_t newest_slot_of_three = kSlotOffset + (3 % 2) * kSlotSize;
  const std::int64_t sector = kCheckpointSectorBytes;
  const Case cases[] = {
      {"the newest checkpoint torn", 2, newest_slot_of_three + sector, true, InPlaceRecordState::kInterrupted, 2},
      {"the only checkpoint torn", 0, kSlotOffset + kSlotSize + sector, true, InPlaceRecordState::kNotBegun, 0},
      {"the newest checkpoint scribbled", 2, newest_slot_of_three + 100, false, InPlaceRecordState::kDamaged, 0},
      {"the older checkpoint scribbled", 2, kSlotOffset + 100, false, InPlaceRecordState::kDamaged, 0},
      {"the only checkpoint scribbled", 0, kSlotOffset + kSlotSize + 8, false, InPlaceRecordState::kDamaged, 0},
      {"the plan damaged", 1, 20, false, InPlaceRecordState::kDamaged, 0},
      {"the table damaged", 1, kTableOffset + 30, false, InPlaceRecordState::kDamaged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before;  // the slot the last checkpoint goes in, before it is written
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan_, 0, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      for (int i = 0; i < c.advances; ++i) {
        if (i + 1 == c.advances) before = ReadAt(c.damage_at, 4 * sector);
        Advance(progress, At(InPlacePhase::kText, 50 * (i + 1), 0));
      }
    }
    if (c.torn) {
      WriteAt(c.damage_at, before.empty() ? std::string(static_cast<std::size_t>(2 * sector), '\0') : before);
    } else {
      Scribble(c.damage_at, 16);
    }
    InPlaceProgress later(fx::Host());
    EXPECT_EQ(later.Load(path_, directory_, kHere), c.state);
    if (c.state == InPlaceRecordState::kInterrupted) {
      EXPECT_EQ(later.Now().sequence.Get(), c.in_force);
      later.Finish(kHere);
    } else if (c.state == InPlaceRecordState::kNotBegun) {
      EXPECT_FALSE(fs::exists(path_)) << "a record never begun is removed";
    } else {
      EXPECT_TRUE(fs::exists(path_)) << "a damaged record stays";
      fs::remove(path_);
    }
  }
}

// A plan that is whole but counts more survivors than the file holds is
// damage, told without first taking memory for a table of that count (the
// largest would want 32 GiB and end the run with no failure to report).
TEST_F(InPlaceProgressTest, ASurvivorCountPastTheEndOfTheRecordIsDamage) {
  {
    InPlaceProgress progress(fx::Host());
    progress.Begin(path_, directory_, plan_, 0, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
  }
  for (const std::int32_t survivors : {41, 0x7FFFFFFF}) {
    SCOPED_TRACE(survivors);
    InPlacePlanRecord plan{};
    const std::string bytes = ReadAt(0, sizeof plan);
    std::memcpy(&plan, bytes.data(), sizeof plan);
    plan.survivors = survivors;
    plan.digest = Fnv1a64(&plan, sizeof plan - sizeof plan.digest);
    WriteAt(0, std::string(reinterpret_cast<const char*>(&plan), sizeof plan));
    InPlaceRecordState state = InPlaceRecordState::kNone;
    ASSERT_EQ(InspectInPlaceRecord(fx::Host(), path_, &state), 0);
    EXPECT_EQ(state, InPlaceRecordState::kDamaged);
    InPlaceProgress later(fx::Host());
    EXPECT_EQ(later.Load(path_, directory_, kHere), InPlaceRecordState::kDamaged);
    EXPECT_TRUE(fs::exists(path_)) << "a damaged record stays";
  }
}

// A checkpoint sealed as the pack seals one but standing where no pack of
// the plan can stand (past the records of its phase, writing ahead of its
// reading, in no phase) is damage: finishing from it would read and write
// outside the files.
TEST_F(InPlaceProgressTest, ACheckpointOutsideItsPhaseIsDamage) {
  const auto with_user_records = [this](std::int64_t records, std::int64_t read) {
    InPlaceCheckpointRecord c = At(InPlacePhase::kUsers, read, read);
    c.user_records = records;
    return c;
  };
  const auto with_headers_written = [this](std::int32_t headers) {
    InPlaceCheckpointRecord c = At(InPlacePhase::kHeaders, 50, 45);
    c.headers_written = headers;
    return c;
  };
  const struct {
    const char* what;
    InPlaceCheckpointRecord checkpoint;
    InPlaceRecordState state;
  } cases[] = {
      {"text read to its last record", At(InPlacePhase::kText, 700, 650), InPlaceRecordState::kInterrupted},
      {"text read past its last record", At(InPlacePhase::kText, 701, 650), InPlaceRecordState::kDamaged},
      {"text written ahead of its reading", At(InPlacePhase::kText, 100, 101), InPlaceRecordState::kDamaged},
      {"a negative position", At(InPlacePhase::kText, 100, -1), InPlaceRecordState::kDamaged},
      {"headers read past their last record", At(InPlacePhase::kHeaders, 91, 40), InPlaceRecordState::kDamaged},
      {"more headers written than survive", with_headers_written(41), InPlaceRecordState::kDamaged},
      {"users read to their last record", with_user_records(12, 12), InPlaceRecordState::kInterrupted},
      {"users read past their last record", with_user_records(12, 13), InPlaceRecordState::kDamaged},
      {"no phase", At(static_cast<InPlacePhase>(9), 0, 0), InPlaceRecordState::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan_, 20000, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      Advance(progress, c.checkpoint);
    }
    InPlaceRecordState state = InPlaceRecordState::kNone;
    ASSERT_EQ(InspectInPlaceRecord(fx::Host(), path_, &state), 0);
    EXPECT_EQ(state, c.state);
  }
}

// A plan sealed as the pack seals one but with counts no pack of a base
// has (past what the record numbers address, more survivors than headers)
// or a redo area of a size the pack never gives is damage: finishing from
// it would work out sizes that overflow. The largest counts that are
// possible still load.
TEST_F(InPlaceProgressTest, APlanNoPackCanMakeIsDamage) {
  constexpr std::int64_t k32 = std::int64_t{1} << 31;  // one past a 32-bit record number
  struct Case {
    const char* what;
    std::int64_t text_records;
    std::int64_t header_records;
    std::int64_t redo_bytes;
    InPlaceRecordState state;
  };
  const Case cases[] = {
      {"the largest counts and redo area", k32 - 1, k32 - 1, kInPlaceMostRedoBytes, InPlaceRecordState::kInterrupted},
      {"a redo area past the largest", 700, 90, kInPlaceMostRedoBytes + 1, InPlaceRecordState::kDamaged},
      {"a redo area whose two areas overflow", 700, 90, std::int64_t{1} << 62, InPlaceRecordState::kDamaged},
      {"text records past 32 bits", k32, 90, 20000, InPlaceRecordState::kDamaged},
      {"header records past 32 bits", 700, k32, 20000, InPlaceRecordState::kDamaged},
      {"header records that overflow twice over", 700, std::int64_t{1} << 62, 20000, InPlaceRecordState::kDamaged},
      {"negative text records", -1, 90, 20000, InPlaceRecordState::kDamaged},
      {"negative header records", 700, -1, 20000, InPlaceRecordState::kDamaged},
      {"as many survivors as headers", 700, 40, 20000, InPlaceRecordState::kInterrupted},
      {"more survivors than headers", 700, 39, 20000, InPlaceRecordState::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    InPlacePlan plan = plan_;
    plan.text_records = c.text_records;
    plan.header_records = c.header_records;
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan, c.redo_bytes, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
    }
    InPlaceRecordState state = InPlaceRecordState::kNone;
    ASSERT_EQ(InspectInPlaceRecord(fx::Host(), path_, &state), 0);
    EXPECT_EQ(state, c.state);
    InPlaceProgress later(fx::Host());
    EXPECT_EQ(later.Load(path_, directory_, kHere), c.state);
    EXPECT_TRUE(fs::exists(path_)) << "a record in force or damaged stays";
    if (c.state == InPlaceRecordState::kInterrupted) {
      EXPECT_EQ(later.RedoBytes(), c.redo_bytes);
    }
  }
}

// The user phase goes through as many records as the longer user file held
// as it began; USERS.BBS keeps its length and LASTREAD.BBS is only padded
// up to that. A checkpoint of the phase counting more than both files hold
// is damage, or finishing it would pad LASTREAD.BBS out to the damaged
// count, billions of records.
TEST_F(InPlaceProgressTest, AUserCheckpointPastTheUserFilesIsDamage) {
  constexpr std::int64_t kAbsent = -1;
  struct Case {
    const char* what;
    std::int64_t users;     // records of USERS.BBS
    std::int64_t lastread;  // records of LASTREAD.BBS
    std::int64_t user_records;
    InPlaceRecordState state;
  };
  const Case cases[] = {
      {"as many as USERS.BBS, LASTREAD.BBS shorter", 5, 3, 5, InPlaceRecordState::kInterrupted},
      {"as many as LASTREAD.BBS, USERS.BBS shorter", 3, 5, 5, InPlaceRecordState::kInterrupted},
      {"one more than the longer file", 3, 5, 6, InPlaceRecordState::kDamaged},
      {"past 31 bits", 5, 3, (std::int64_t{1} << 31) + 2, InPlaceRecordState::kDamaged},
      {"more than LASTREAD.BBS alone", kAbsent, 2, 3, InPlaceRecordState::kDamaged},
      {"more than USERS.BBS alone", 2, kAbsent, 3, InPlaceRecordState::kDamaged},
      {"neither file: the phase has nothing to go through", kAbsent, kAbsent, 12, InPlaceRecordState::kInterrupted},
  };
  const auto lay_out = [this](const char* name, std::int64_t records, std::size_t record_size) {
    const fs::path file = dir_.path() / name;
    fs::remove(file);
    if (records == kAbsent) return;
    std::ofstream(file, std::ios::binary) << std::string(static_cast<std::size_t>(records) * record_size, '\x01');
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    lay_out("USERS.BBS", c.users, kUserSize);
    lay_out("LASTREAD.BBS", c.lastread, kLastReadSize);
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan_, 20000, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      InPlaceCheckpointRecord users = At(InPlacePhase::kUsers, 1, 1);
      users.user_records = c.user_records;
      Advance(progress, users);
    }
    InPlaceProgress later(fx::Host());
    EXPECT_EQ(later.Load(path_, directory_, kHere), c.state);
    EXPECT_TRUE(fs::exists(path_));
  }
}

// Records saved before a chunk overwrites them come back only for the
// checkpoint they were saved with. Saved records that no longer match what
// their checkpoint says are what a power cut in the middle of its safe
// point leaves: the checkpoint before it, whose own saved records are
// whole, is in force instead; when those do not match either, the record
// is damaged.
TEST_F(InPlaceProgressTest, SavedRecordsComeBackOnlyForTheirOwnCheckpoint) {
  const std::string data_path = (dir_.path() / "DATA").string();
  const std::vector<char> original = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  enum class Damage { kNone, kNewest, kBoth };
  struct Case {
    const char* what;
    bool advance_after_save;  // the chunk completed: its saved records are stale
    bool save_twice;          // a second safe point saved the same records again
    Damage damage;            // the saved records changed afterwards
    InPlaceRecordState state;
    bool restored;
  };
  const Case cases[] = {
      {"saved with the checkpoint in force", false, false, Damage::kNone, InPlaceRecordState::kInterrupted, true},
      {"saved before a later checkpoint", true, false, Damage::kNone, InPlaceRecordState::kInterrupted, false},
      {"saved twice, the newest damaged", false, true, Damage::kNewest, InPlaceRecordState::kInterrupted, true},
      {"damaged, the checkpoint before saving none", false, false, Damage::kNewest, InPlaceRecordState::kInterrupted,
       false},
      {"saved twice, both damaged", false, true, Damage::kBoth, InPlaceRecordState::kDamaged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream out(data_path, std::ios::binary | std::ios::trunc);
      out.write(original.data(), static_cast<std::streamsize>(original.size()));
    }
    CheckedFile data;
    data.OpenExisting(fx::Host(), data_path, 2, kHere);
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan_, 0, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      progress.Commit(nullptr, {{InPlaceFile::kText, &data, 2, 1, 2}}, kHere);
      if (c.save_twice) progress.Commit(nullptr, {{InPlaceFile::kText, &data, 2, 1, 2}}, kHere);
      // The chunk overwrites records 1 and 2 ("cd", "ef").
      data.Seek(1, kHere);
      data.Write("XXYY", 2, kHere);
      if (c.advance_after_save) Advance(progress, At(InPlacePhase::kText, 4, 4));
    }
    // Saved with checkpoint 2 in the first of the two areas, with
    // checkpoint 3 in the second.
    const std::int64_t saved = RedoOffset(40) + static_cast<std::int64_t>(sizeof(InPlaceRedoRecord));
    const std::int64_t newest = c.save_twice ? saved + InPlaceProgress::kMinRedoBytes : saved;
    if (c.damage != Damage::kNone) Scribble(newest, 2);
    if (c.damage == Damage::kBoth) Scribble(saved, 2);
    InPlaceProgress later(fx::Host());
    ASSERT_EQ(later.Load(path_, directory_, kHere), c.state);
    if (c.state == InPlaceRecordState::kDamaged) {
      EXPECT_TRUE(fs::exists(path_));
      data.Close(kHere);
      fs::remove(path_);
      continue;
    }
    const bool restored = later.RestoreRedo([&](InPlaceFile) -> CheckedFile& { return data; }, kHere);
    EXPECT_EQ(restored, c.restored);
    std::vector<char> now(original.size());
    data.Seek(0, kHere);
    data.Read(now.data(), 4, kHere);
    EXPECT_EQ(std::string(now.begin(), now.end()), c.restored ? "abcdefgh" : "abXXYYgh");
    data.Close(kHere);
    later.Finish(kHere);
  }
}

// Saved records lie among those their phase goes through: a chunk saves
// only records it has still to read. A piece past them is damage, or
// putting it back would seek to a position that overflows.
TEST_F(InPlaceProgressTest, SavedRecordsPastTheirPhaseAreDamage) {
  const std::string data_path = (dir_.path() / "DATA").string();
  std::ofstream(data_path, std::ios::binary) << "abcdefgh";
  const struct {
    std::int64_t position;
    InPlaceRecordState state;
  } cases[] = {{700, InPlaceRecordState::kInterrupted}, {701, InPlaceRecordState::kDamaged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    fs::remove(path_);
    CheckedFile data;
    data.OpenExisting(fx::Host(), data_path, 2, kHere);
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan_, 0, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      // Past the end of DATA: the piece is saved with no records.
      progress.Commit(nullptr, {{InPlaceFile::kText, &data, 2, c.position, 1}}, kHere);
    }
    data.Close(kHere);
    InPlaceProgress later(fx::Host());
    EXPECT_EQ(later.Load(path_, directory_, kHere), c.state);
  }
}

// What a version 3 record says of the base (the files as the pack found
// them, how far each checkpoint went through them) stays within what a
// pack of its plan can say; anything past it is damage, told before the
// phases work out positions from it (a text count written of -2^63 once
// made the header phase's shift of the board's text overflow).
TEST_F(InPlaceProgressTest, FilesProgressNoPackCanMakeIsDamage) {
  constexpr int kText = static_cast<int>(BaseFile::kText);
  constexpr int kHeaders = static_cast<int>(BaseFile::kHeaders);
  constexpr int kUsers = static_cast<int>(BaseFile::kUsers);
  struct Case {
    const char* what;
    InPlaceRecordState state;
    int found_file = kText;  // the base record's file set to `found`
    std::int64_t found = -1;
    int file = kText;  // the files record's file set to `read` and `written`
    std::int64_t read = 0;
    std::int64_t written = 0;
    std::int64_t text_end = 0;
    std::int64_t header_mark = 0;
    InPlacePhase phase = InPlacePhase::kText;
  };
  constexpr auto kWhole = InPlaceRecordState::kInterrupted;
  constexpr auto kDamaged = InPlaceRecordState::kDamaged;
  const Case cases[] = {
      {"text gone through to the plan's last record", kWhole, kText, 700, kText, 700, 650},
      {"text gone through past the plan's records", kDamaged, kText, 700, kText, 701, 650},
      {"text gone through to what the board appended", kWhole, kText, 700, kText, 800, 750, 800},
      {"text written at a negative count", kDamaged, kText, 700, kText, 100, std::int64_t{-1} << 63},
      {"headers read at a negative count", kDamaged, kHeaders, 90, kHeaders, -1, 0},
      {"headers written past the plan's records", kDamaged, kHeaders, 90, kHeaders, 90, 91},
      {"users gone through to the user phase's records", kWhole, kUsers, 12, kUsers, 12, 12, 0, 0,
       InPlacePhase::kUsers},
      {"users gone through past the user phase's records", kDamaged, kUsers, 12, kUsers, 13, 12, 0, 0,
       InPlacePhase::kUsers},
      {"the base found with more text than the plan counts", kDamaged, kText, 701},
      {"the base found with more headers than the plan counts", kDamaged, kHeaders, 91},
      {"user files neither found nor gone through", kDamaged, kUsers, -3},
      {"user files not gone through", kWhole, kUsers, -2},
      {"the headers' mark negative", kDamaged, kText, 700, kText, 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    InPlacePlan plan = plan_;
    plan.has_base = true;
    plan.base[static_cast<std::size_t>(c.found_file)].records = c.found;
    InPlaceStep step{At(c.phase, 0, 0), {}};
    if (c.phase == InPlacePhase::kUsers) step.body.user_records = 12;
    step.files.file[c.file].read = c.read;
    step.files.file[c.file].written = c.written;
    step.files.text_end = c.text_end;
    step.files.header_mark = c.header_mark;
    {
      InPlaceProgress progress(fx::Host());
      progress.Begin(path_, directory_, plan, 20000, {At(InPlacePhase::kText, 0, 0), {}}, kHere);
      progress.Commit(&step, {}, kHere);
    }
    InPlaceRecordState state = InPlaceRecordState::kNone;
    ASSERT_EQ(InspectInPlaceRecord(fx::Host(), path_, &state), 0);
    EXPECT_EQ(state, c.state);
  }
}

}  // namespace
}  // namespace drovane
