// Writes the seed corpora of the fuzz targets into DIR/pack, DIR/date,
// DIR/startup and DIR/finish: bases laid out by the fixture builder (each
// under several sets of switches), typical and odd post dates,
// configuration files naming the base in each form the board software
// writes, and write-in-place packs of such bases stopped at each of their
// safe points in turn.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/in_place_records.h"
#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "fuzz_input.h"
#include "platform/stop_signals.h"
#include "rebuild/in_place_pack.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/in_place_resume.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "run/stop_request.h"
#include "support/host.h"

namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using drovane::fuzz::PackInput;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

void PackSeeds(const fs::path& out, const fs::path& scratch) {
  using namespace drovane::fuzz;
  // The pack fuzzer repeats an input without kPurge in the other mode, so the first two sets cover
  // the in-place pack as well.
  const std::uint8_t switch_sets[] = {0, kRenumber, kPurge | kRenumber, kPurge | kInPlace,
                                      kClean | kRenumber | kInPlace};
  int n = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    fx::RandomOptions options;
    // Gives 4 to 31 messages: seed 9 makes 4 + 27 = 31, and seed 10 wraps to 4 + 30 % 28 = 6.
    options.messages = 4 + static_cast<int>(seed * 3 % 28);
    options.boards = 1 + static_cast<int>(seed % 5);
    options.users = 0;
    options.past_renumber_threshold = seed % 4 == 0;
    const fx::Layout board = fx::Build(fx::RandomBoard(seed, options), scratch / std::to_string(seed));
    PackInput in;
    in.hdr = Read(board.MsgFile("MSGHDR.BBS"));
    // 65280 bytes, the largest multiple of 256 that a 16-bit length can state; JoinPackInput alone
    // would cut at 65535, inside a 256-byte block.
    in.txt = Read(board.MsgFile("MSGTXT.BBS")).substr(0, 0xFFFF / 256 * 256);
    // The boards that carry messages; the rest of a short file counts as
    // boards without rules.
    in.cfg = Read(board.SysFile("MSGCFG.DAT")).substr(0, 148 * 6);
    in.info = Read(board.MsgFile("MSGINFO.BBS"));
    // Headers too long for the length field are skipped, not cut; n stays put, so the file numbers
    // have no gap.
    if (in.hdr.size() > 0xFFFF) continue;
    for (const std::uint8_t switches : switch_sets) {
      in.switches = switches;
      Put(out, "base-" + std::to_string(++n), JoinPackInput(in));
    }
  }
}

void DateSeeds(const fs::path& out) {
  // Two digits below 80 mean 20xx to the fuzzer: 02-29-00 is a leap day of 2000, 02-29-01 no date
  // at all. A text not 8 long counts as the first of the clock's month.
  const char* dates[] = {"01-15-24", "12-31-79", "02-29-00", "02-29-01", "13-01-24", " 1- 5-24",
                         "ab-cd-ef", "1-5-24",   "00-00-00", "+1-01-99", "07-04-76", ""};
  int n = 0;
  for (const char* date : dates) {
    std::uint8_t bytes[26] = {};
    const std::int32_t numbers[3] = {2024, 2, 29};
    std::memcpy(bytes, numbers, sizeof numbers);
    // The low three bits say which numbers DayNumber takes raw. With bit 0 set the year stays 2024
    // and 29 February is valid; with it clear the year folds to 1590 + 2024 = 3614, no leap year,
    // and the date must be refused.
    bytes[12] = static_cast<std::uint8_t>(n % 8);
    // A length byte and the characters, as the header's date field holds them.
    const std::string_view text(date);
    bytes[13] = static_cast<std::uint8_t>(text.size());
    // At most 8 characters fit here, since the clock's year starts at byte 22.
    std::copy(text.begin(), text.end(), bytes + 14);
    bytes[22] = static_cast<std::uint8_t>(44 + n);  // 2024 and on
    bytes[24] = static_cast<std::uint8_t>(n);
    // The fuzzer takes this modulo the length of the month and adds 1: n = 11 gives 33 % 31 + 1,
    // the 3rd of December 2035.
    bytes[25] = static_cast<std::uint8_t>(n * 3);
    Put(out, "date-" + std::to_string(++n), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }
}

void StartupSeeds(const fs::path& out, const fs::path& scratch) {
  const fx::MsgPathForm forms[] = {fx::MsgPathForm::kAbsolute, fx::MsgPathForm::kNoTrailingSeparator,
                                   fx::MsgPathForm::kBackslashes, fx::MsgPathForm::kRelative,
                                   fx::MsgPathForm::kRelativeBackslashes};
  int n = 0;
  for (const fx::MsgPathForm form : forms) {
    fx::Description d;
    d.settings.msg_path_form = form;
    const fx::Layout board = fx::Build(d, scratch / ("startup-" + std::to_string(n)));
    // Counted up between the two uses: the board in startup-0 becomes config-1. The count runs on
    // into the next loop, so no board directory is used twice.
    ++n;
    // The leading byte places the file for the start-up fuzzer: 0 in the working directory, 1 in
    // the system directory, 2 in both.
    Put(out, "config-" + std::to_string(n),
        std::string(1, static_cast<char>(n % 3)) + Read(board.SysFile("MORVACFG.DAT")));
  }
  for (const char* path : {"C:\\MSG\\", "c:msg", "Q:\\BBS\\MSG\\", "", "\\\\server\\share\\"}) {
    fx::Description d;
    d.settings.msg_path = path;
    const fx::Layout board = fx::Build(d, scratch / ("startup-" + std::to_string(n)));
    ++n;
    Put(out, "config-" + std::to_string(n),
        std::string(1, static_cast<char>(n % 3)) + Read(board.SysFile("MORVACFG.DAT")));
  }
  Put(out, "config-short", std::string(1, '\0') + std::string(830, 'x'));
}

// The seed maker stops a pack in place at a safe point of its choosing:
// the pack's flushes go through these two, which count them and, at the
// flush asked for, note a stop signal (held by the pack from its first
// write on), so that the pack stops at the safe point after that flush.
int g_flushes = 0;
int g_stop_after = 0;  // 0: none

void CountFlush() {
  if (++g_flushes == g_stop_after) std::raise(SIGTERM);
}

}  // namespace

extern "C" int fsync(int fd) {
  CountFlush();
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  CountFlush();
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace {

// Runs `step` of a write-in-place pack, stopped at the first safe point
// after its `flush`-th flush; true when it stopped there, false when it
// ran to its end first.
template <typename Step>
bool StopsAfterFlush(int flush, Step step) {
  g_flushes = 0;
  g_stop_after = flush;
  bool stopped = false;
  try {
    step();
  } catch (const drovane::RunStopped&) {
    stopped = true;
  } catch (const drovane::RunFailure& failure) {
    std::fprintf(stderr, "make_seeds: the pack failed with %d on \"%s\"\n", failure.Code(), failure.File().c_str());
    std::exit(1);
  }
  g_stop_after = 0;
  drovane::platform::ReleaseStopSignals();
  return stopped;
}

drovane::fuzz::FinishInput Snapshot(const fs::path& dir) {
  drovane::fuzz::FinishInput in;
  for (std::size_t i = 0; i < in.base.size(); ++i) {
    const fs::path file = dir / drovane::fuzz::kFinishBaseFiles[i];
    if (fs::exists(file)) in.base[i] = Read(file);
  }
  in.progress = Read(dir / drovane::kInPlaceProgressName);
  return in;
}

// The record `progress` as an older program would have left it at the
// same point of the same pack: version 2 without the base record and the
// checkpoints' files records, version 1 also with each checkpoint whole in
// its slot instead of spread over sectors. The pack stands where it stood;
// only what the older record cannot say is gone.
std::string AsVersion(std::string progress, int version) {
  using namespace drovane;
  InPlacePlanRecord plan{};
  if (progress.size() < static_cast<std::size_t>(kTableOffset)) return progress;
  std::memcpy(&plan, progress.data(), sizeof plan);
  std::memcpy(plan.magic, version == 1 ? kInPlaceMagic1 : kInPlaceMagic2, sizeof plan.magic);
  plan.digest = Fnv1a64(&plan, sizeof plan - sizeof plan.digest);
  std::memcpy(progress.data(), &plan, sizeof plan);
  std::fill_n(progress.begin() + kBaseRecordOffset, sizeof(InPlaceBaseRecord), '\0');
  constexpr std::size_t kPayload = sizeof(InPlaceCheckpointSector::payload);
  for (int slot = 0; slot < 2; ++slot) {
    const std::int64_t at = kSlotOffset + slot * kSlotSize;
    std::uint8_t payload[kPayload * kCheckpointSectors] = {};
    InPlaceCheckpointSector sectors[kCheckpointSectors]{};
    for (int i = 0; i < kCheckpointSectors; ++i) {
      std::memcpy(&sectors[i], progress.data() + at + i * kCheckpointSectorBytes, sizeof sectors[i]);
      std::memcpy(payload + i * kPayload, sectors[i].payload, kPayload);
    }
    if (sectors[0].sequence.Get() == 0) continue;  // never written
    std::fill(payload + sizeof(InPlaceCheckpoint2), payload + sizeof(InPlaceCheckpoint3), 0);
    if (version == 1) {
      InPlaceCheckpointRecord body{};
      std::memcpy(&body, payload, sizeof body);
      std::fill_n(progress.begin() + at, kSlotSize, '\0');
      if (IsWhole(body)) std::memcpy(progress.data() + at, &body, sizeof body);
      continue;
    }
    for (int i = 0; i < kCheckpointSectors; ++i) {
      std::memcpy(sectors[i].payload, payload + i * kPayload, kPayload);
      sectors[i].digest = Fnv1a64(&sectors[i], sizeof sectors[i] - sizeof sectors[i].digest);
      std::memcpy(progress.data() + at + i * kCheckpointSectorBytes, &sectors[i], sizeof sectors[i]);
    }
  }
  return progress;
}

// Packs boards in place under several sets of switches, each pack from
// the start again and stopped at a later safe point than the one before,
// until one runs to its end: every progress record in force that such a
// stop leaves is a seed, with the base as it was at that point, once as
// it is and once to be resealed after mutation. Some of them are finished
// and stopped again part-way (an interruption while a pack is finished);
// a copy of the first with its checkpoints cut away stands for a pack
// stopped before its plan came into force. Every other record in force
// also stands for the one a version 1 and a version 2 pack left there.
void FinishSeeds(const fs::path& out, const fs::path& scratch) {
  using namespace drovane::fuzz;
  struct Switches {
    bool renumber, purge, clean;
  };
  const Switches switch_sets[] = {
      {false, false, false}, {true, false, false}, {true, true, false}, {false, true, true}};
  int n = 0;
  // Each seed is what it stands for: a record in force, or one never begun.
  const auto put = [&](FinishInput in,
                       drovane::InPlaceRecordState expected = drovane::InPlaceRecordState::kInterrupted) {
    const fs::path check = scratch / "check.wip";
    Put(scratch, "check.wip", in.progress);
    drovane::InPlaceRecordState state = drovane::InPlaceRecordState::kNone;
    if (drovane::InspectInPlaceRecord(drovane::fixture::Host(), check.string(), &state) != 0 || state != expected) {
      std::fprintf(stderr, "make_seeds: seed %d is a record of state %d, not %d\n", n + 1, static_cast<int>(state),
                   static_cast<int>(expected));
      std::exit(1);
    }
    for (const std::uint8_t choices : {std::uint8_t{0}, std::uint8_t{kReseal}}) {
      in.choices = choices;
      Put(out, "wip-" + std::to_string(++n), JoinFinishInput(in));
    }
  };
  drovane::CaptureOutput(true);
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    fx::RandomOptions options;
    options.messages = 6 + static_cast<int>(seed * 7 % 40);
    options.boards = 1 + static_cast<int>(seed % 4);
    options.users = static_cast<int>(seed % 3 * 2);
    options.past_renumber_threshold = seed % 4 == 0;
    const fs::path pristine = scratch / ("finish-" + std::to_string(seed));
    const fx::Layout board = fx::Build(fx::RandomBoard(seed, options), pristine);
    const fs::path work = scratch / ("finish-work-" + std::to_string(seed));
    const fs::path dir = work / fs::relative(board.MsgFile(drovane::names::kMsgHdr).parent_path(), pristine);
    const Switches& switches = switch_sets[seed % std::size(switch_sets)];
    drovane::RunContext run;
    run.system = &drovane::fixture::Host();
    run.settings.pack = true;
    run.settings.write_in_place = true;
    run.settings.renumber = switches.renumber;
    run.settings.purge = switches.purge;
    run.settings.clean = switches.clean;
    run.settings.msg_path = dir.string() + "/";
    run.settings.sys_path = (work / fs::relative(board.SysFile("MSGCFG.DAT").parent_path(), pristine)).string() + "/";
    const drovane::RunSettings settings = run.settings;

    std::string last;
    int states = 0;
    for (int flush = 1;; ++flush) {
      fs::remove_all(work);
      fs::copy(pristine, work, fs::copy_options::recursive);
      run.settings = settings;
      const bool stopped = StopsAfterFlush(flush, [&run] {
        drovane::PackRun pack(run);
        drovane::PackInPlace(pack);
      });
      if (!stopped || !fs::exists(dir / drovane::kInPlaceProgressName)) break;
      FinishInput in = Snapshot(dir);
      // Flushes between two safe points stop the pack at the same one.
      if (in.progress == last) continue;
      last = in.progress;
      if (states == 0) {
        FinishInput never_begun = in;
        const std::size_t slots_end = std::min<std::size_t>(never_begun.progress.size(), drovane::kTableOffset);
        if (slots_end > drovane::kSlotOffset) {
          std::fill(never_begun.progress.begin() + drovane::kSlotOffset, never_begun.progress.begin() + slots_end,
                    '\0');
        }
        put(never_begun, drovane::InPlaceRecordState::kNotBegun);
      }
      put(in);
      if (states % 2 == 0) {
        for (const int version : {1, 2}) {
          FinishInput older = in;
          older.progress = AsVersion(in.progress, version);
          put(older);
        }
      }
      if (++states % 3 == 0 && StopsAfterFlush(4, [&run] { drovane::FinishInterruptedInPlacePack(run); })) {
        put(Snapshot(dir));
      }
    }
    fs::remove_all(work);
  }
  drovane::TakeCapturedOutput();
  drovane::CaptureOutput(false);
  if (n == 0) {
    std::fprintf(stderr, "make_seeds: no write-in-place pack stopped at a safe point\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const fs::path scratch = dir / "scratch";
  for (const char* target : {"pack", "date", "startup", "finish"}) fs::create_directories(dir / target);
  PackSeeds(dir / "pack", scratch);
  DateSeeds(dir / "date");
  StartupSeeds(dir / "startup", scratch);
  FinishSeeds(dir / "finish", scratch);
  fs::remove_all(scratch);
  return 0;
}
