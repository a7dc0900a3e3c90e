// Fuzzes the finishing of an interrupted write-in-place pack: the seven
// base files and DROVANE.WIP are laid out from the input (fuzz_input.h:
// a byte of choices, each base file as a 32-bit length and its bytes, the
// progress record with the rest), and what a pack run does first when it
// finds the record runs in this process. With the kReseal choice the
// record's digests are made whole again first, so that the plan, the
// survivor table, the checkpoints and the saved records reach the run as
// they are. Besides crashes, undefined behaviour and hangs, the run must
// end in one of three ways, by what the record held before it:
//  - a record whose plan never came into force is deleted and the base
//    left byte for byte as it was (the pack starts over);
//  - a damaged record stops the run with a failure naming DROVANE.WIP,
//    the record and the base left as they were;
//  - a record in force is finished (it is gone and the run says so), or,
//    when it knows the base the pack found (version 3) and the base is
//    that one again, dropped (it is gone, the base left byte for byte as
//    it was, and the run says so), or the run is refused with a failure
//    that names the file it is about; the record then stays. What the
//    finished base holds is not checked:
//    the run trusts a record in force, and a changed base file or a
//    resealed record can say, say, that the headers are already done.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/in_place_records.h"
#include "base/records.h"
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "platform/error_numbers.h"
#include "platform/stop_signals.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/in_place_resume.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "run/stop_request.h"
#include "support/host.h"

namespace drovane::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "finish invariant broken: %s\n", what.c_str());
  std::abort();
}

template <typename T>
std::uint64_t DigestOfAllButLast(const T& record) {
  return Fnv1a64(&record, sizeof(T) - sizeof(LeWord64));
}

template <typename T>
bool Get(const std::string& bytes, std::int64_t offset, T& out) {
  if (offset < 0 || offset > static_cast<std::int64_t>(bytes.size()) ||
      static_cast<std::int64_t>(bytes.size()) - offset < static_cast<std::int64_t>(sizeof(T))) {
    return false;
  }
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

template <typename T>
void Put(std::string& bytes, std::int64_t offset, const T& in) {
  std::memcpy(bytes.data() + offset, &in, sizeof(T));
}

bool AllZero(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::all_of(p, p + size, [](unsigned char c) { return c == 0; });
}

// The saved records of the redo area at `area` made whole: its record's
// digests over what follows it, as far as the checkpoint says the area
// reaches. Returns the redo record's digest, or `keep` when there is none.
std::uint64_t ResealRedo(std::string& wip, std::int64_t area, std::int64_t area_bytes, std::uint64_t keep) {
  InPlaceRedoRecord redo{};
  if (!Get(wip, area, redo)) return keep;
  const std::int64_t data_at = area + static_cast<std::int64_t>(sizeof redo);
  const std::int64_t data_bytes = std::clamp<std::int64_t>(area_bytes - static_cast<std::int64_t>(sizeof redo), 0,
                                                           static_cast<std::int64_t>(wip.size()) - data_at);
  redo.data_digest = Fnv1a64(wip.data() + data_at, static_cast<std::size_t>(data_bytes));
  redo.digest = DigestOfAllButLast(redo);
  Put(wip, area, redo);
  return redo.digest.Get();
}

bool IsVersion3(const std::string& wip) {
  return wip.size() >= sizeof kInPlaceMagic && std::memcmp(wip.data(), kInPlaceMagic, sizeof kInPlaceMagic) == 0;
}

// Makes every digest of a progress record whole again over the bytes it
// now covers: the plan's and its table's, the base record's (version 3),
// each checkpoint's and its sectors' (those of version 3 carry the files
// record too), and those of the saved records each checkpoint vouches for.
void Reseal(std::string& wip) {
  InPlacePlanRecord plan{};
  if (!Get(wip, 0, plan)) return;
  const bool version1 = std::memcmp(plan.magic, kInPlaceMagic1, sizeof plan.magic) == 0;
  InPlaceBaseRecord base{};
  if (IsVersion3(wip) && Get(wip, kBaseRecordOffset, base)) {
    base.digest = DigestOfAllButLast(base);
    Put(wip, kBaseRecordOffset, base);
  }
  const std::int64_t survivors = plan.survivors.Get();
  const std::int64_t table_bytes = survivors * static_cast<std::int64_t>(sizeof(InPlaceSurvivor));
  if (survivors >= 0 && kTableOffset + table_bytes <= static_cast<std::int64_t>(wip.size())) {
    plan.table_digest = Fnv1a64(wip.data() + kTableOffset, static_cast<std::size_t>(table_bytes));
  }
  plan.digest = DigestOfAllButLast(plan);
  Put(wip, 0, plan);
  const std::int64_t redo_bytes = plan.redo_bytes.Get();
  const bool areas_known = survivors >= 0 && redo_bytes >= 0 && redo_bytes <= static_cast<std::int64_t>(wip.size());
  for (int slot = 0; slot < 2; ++slot) {
    const std::int64_t at = kSlotOffset + slot * kSlotSize;
    if (version1) {
      InPlaceCheckpointRecord checkpoint{};
      if (!Get(wip, at, checkpoint) || checkpoint.sequence.Get() == 0) continue;
      Put(wip, at, Sealed(checkpoint));
      if (areas_known) {
        const std::int64_t area =
            RedoOffset(survivors) + static_cast<std::int64_t>(checkpoint.sequence.Get() % 2) * redo_bytes;
        ResealRedo(wip, area, redo_bytes, 0);
      }
      continue;
    }
    // Versions 2 and 3: the checkpoint is spread over sectors, each sealed
    // on its own; the files record of version 3 follows the version 2 part
    // in the same payload.
    std::uint8_t payload[sizeof(InPlaceCheckpointSector::payload) * kCheckpointSectors] = {};
    InPlaceCheckpointSector sectors[kCheckpointSectors]{};
    bool present[kCheckpointSectors] = {};
    for (int i = 0; i < kCheckpointSectors; ++i) {
      present[i] = Get(wip, at + i * kCheckpointSectorBytes, sectors[i]) && !AllZero(&sectors[i], sizeof sectors[i]);
      if (present[i])
        std::memcpy(payload + i * sizeof sectors[i].payload, sectors[i].payload, sizeof sectors[i].payload);
    }
    InPlaceCheckpoint2 checkpoint{};
    std::memcpy(&checkpoint, payload, sizeof checkpoint);
    if (checkpoint.body.sequence.Get() != 0) {
      if (areas_known && checkpoint.redo_bytes.Get() > 0) {
        const std::int64_t area =
            RedoOffset(survivors) + static_cast<std::int64_t>(checkpoint.body.sequence.Get() % 2) * redo_bytes;
        checkpoint.redo_digest = ResealRedo(wip, area, checkpoint.redo_bytes.Get(), checkpoint.redo_digest.Get());
      }
      checkpoint.body = Sealed(checkpoint.body);
      std::memcpy(payload, &checkpoint, sizeof checkpoint);
    }
    for (int i = 0; i < kCheckpointSectors; ++i) {
      if (!present[i]) continue;
      std::memcpy(sectors[i].payload, payload + i * sizeof sectors[i].payload, sizeof sectors[i].payload);
      sectors[i].digest = DigestOfAllButLast(sectors[i]);
      Put(wip, at + i * kCheckpointSectorBytes, sectors[i]);
    }
  }
}

class Scratch {
 public:
  Scratch() {
    // In memory where the system has it: the finishing run flushes every
    // chunk, and a flush to disk would bound the executions per second.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "drovane-fuzz-finish-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch directory");
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& Dir() const { return root_; }

 private:
  fs::path root_;
};

// What a failure may name: a file of the base directory the finishing run
// works on, or the directory itself.
bool NamesItsFile(const RunFailure& failure, const std::string& directory) {
  const std::string& file = failure.File();
  if (file == kInPlaceProgressName || file == directory) return true;
  return std::find(kFinishBaseFiles.begin(), kFinishBaseFiles.end(), file) != kFinishBaseFiles.end();
}

std::string BaseNow(const fs::path& dir) {
  std::string all;
  for (const char* name : kFinishBaseFiles) {
    all += fs::exists(dir / name) ? "+" + std::to_string(fs::file_size(dir / name)) + ":" + ReadWhole(dir / name) : "-";
  }
  return all;
}

void CheckFinished(const fs::path& dir, const std::string& out) {
  if (fs::exists(dir / kInPlaceProgressName)) Broken("a finished pack left DROVANE.WIP");
  if (out.find("Finished an interrupted write-in-place pack") == std::string::npos) {
    Broken("a finished pack did not say so:\n" + out);
  }
}

bool SaysRestored(const std::string& out) {
  return out.find("The base was restored: the interrupted pack is dropped") != std::string::npos;
}

// A record of version 3 dropped for a base exactly as its pack found it:
// only the record is gone, and the run says both nothing more and no less.
void CheckRestored(const fs::path& dir, const std::string& out, const std::string& base_before, bool version3) {
  if (!version3) Broken("a record that does not know the base it was made for was dropped as restored");
  if (fs::exists(dir / kInPlaceProgressName)) Broken("a restored base kept DROVANE.WIP");
  if (BaseNow(dir) != base_before) Broken("a restored base was changed");
  if (out.find("Finished an interrupted write-in-place pack") != std::string::npos) {
    Broken("a restored base was also said to be finished");
  }
}

}  // namespace
}  // namespace drovane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace drovane;
  using namespace drovane::fuzz;
  static const Scratch kScratch;
  const fs::path& dir = kScratch.Dir();
  FinishInput in = SplitFinishInput(data, size);
  if ((in.choices & kReseal) != 0) Reseal(in.progress);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  for (std::size_t i = 0; i < kFinishBaseFiles.size(); ++i) {
    if (in.base[i]) WriteWhole(dir / kFinishBaseFiles[i], *in.base[i]);
  }
  const fs::path wip = dir / kInPlaceProgressName;
  WriteWhole(wip, in.progress);

  InPlaceRecordState state = InPlaceRecordState::kNone;
  if (InspectInPlaceRecord(drovane::fixture::Host(), wip.string(), &state) != 0)
    Broken("the record cannot be inspected");
  const std::string base_before = BaseNow(dir);

  RunContext run;

  run.system = &drovane::fixture::Host();
  run.settings.pack = true;
  run.settings.msg_path = dir.string() + "/";
  run.settings.sys_path = run.settings.msg_path;
  CaptureOutput(true);
  bool finished = false;
  try {
    FinishInterruptedInPlacePack(run);
    finished = true;
  } catch (const RunFailure& failure) {
    if (failure.File().empty() ? failure.Code() != err::kRangeCheck && failure.Code() != err::kOutOfMemory
                               : !NamesItsFile(failure, run.settings.msg_path)) {
      Broken("failure " + std::to_string(failure.Code()) + " names \"" + failure.File() + "\"");
    }
    if (!fs::exists(wip)) Broken("a refused finish removed DROVANE.WIP");
    if (state == InPlaceRecordState::kDamaged) {
      if (failure.File() != kInPlaceProgressName) Broken("a damaged record's failure names " + failure.File());
      if (ReadWhole(wip) != in.progress || BaseNow(dir) != base_before) Broken("a damaged record's run changed files");
    }
    if (state == InPlaceRecordState::kNotBegun) Broken("a record never begun was refused");
  } catch (const RunStopped& stop) {
    Broken("the finish stopped on signal " + std::to_string(stop.SignalNumber()));
  }
  platform::ReleaseStopSignals();
  const std::string out = TakeCapturedOutput();
  CaptureOutput(false);
  if (!finished) return 0;
  switch (state) {
    case InPlaceRecordState::kInterrupted:
      if (SaysRestored(out)) {
        CheckRestored(dir, out, base_before, IsVersion3(in.progress));
      } else {
        CheckFinished(dir, out);
      }
      break;
    case InPlaceRecordState::kNotBegun:
      if (fs::exists(wip)) Broken("a record never begun was kept");
      if (BaseNow(dir) != base_before) Broken("a record never begun changed the base");
      break;
    case InPlaceRecordState::kDamaged:
      Broken("a damaged record was not refused");
    case InPlaceRecordState::kNone:
      Broken("the record was not found");
  }
  return 0;
}
