// Fuzzes the pack over arbitrary header, text, MSGCFG.DAT and MSGINFO.BBS
// bytes: the scan, the text rebuild and the header rebuild of the mode the
// input chooses run in this process on a scratch base (in place with the
// progress record the pack keeps). Besides crashes,
// undefined behaviour and hangs, every completed pack must leave a base
// that holds together:
//  - the scan only adds deleted marks (in place: keeps them in its plan)
//    and cuts a kept text that runs past the end of MSGTXT.BBS to the
//    records that exist;
//  - the headers it keeps, and the files the rebuilds write, are what the
//    tests' model of a pack says (board_builder/pack_model.h).
// Without purging, both modes must also produce the same files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/pack_model.h"
#include "fuzz_files.h"
#include "fuzz_input.h"
#include "rebuild/header_rebuild.h"
#include "rebuild/in_place_progress.h"
#include "rebuild/text_rebuild.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/pack_run.h"
#include "run/run_context.h"
#include "scan/header_scan.h"
#include "scan/scan_result.h"
#include "scan/survivor_table.h"
#include "support/host.h"

namespace drovane::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "pack invariant broken: %s\n", what.c_str());
  std::abort();
}

namespace fx = drovane::fixture;

template <class T>
std::vector<T> Records(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The files of a pack, by the names of the mode.
struct PackFiles {
  const char* hdr;
  const char* txt;
  const char* idx;
  const char* toidx;
  const char* info;
};
constexpr PackFiles kNormalFiles{names::kMsgHdrTmp, names::kMsgTxtTmp, names::kMsgIdxTmp, names::kMsgToIdxTmp,
                                 names::kMsgInfoTmp};
constexpr PackFiles kInPlaceFiles{names::kMsgHdr, names::kMsgTxt, names::kMsgIdx, names::kMsgToIdx, names::kMsgInfo};

struct Outcome {
  bool packed = false;
  std::map<std::string, std::string> files;  // what the pack wrote, by role
};

class Scratch {
 public:
  Scratch() {
    // In memory where the system has it: the in-place pack flushes its
    // files, and a flush to disk would bound the executions per second.
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "drovane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch directory");
    root_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Dir(const char* mode) const { return root_ / mode; }

 private:
  fs::path root_;
};

// The checks of one completed pack, `marked` being the header file as the
// scan left it.
void CheckPack(const PackInput& in, const std::string& marked_bytes, const Outcome& out) {
  const auto old_headers = Records<HdrRecord>(in.hdr);
  const auto marked = Records<HdrRecord>(marked_bytes);
  const auto old_texts = Records<MsgTxtRecord>(in.txt);

  // The scan: marks and cut texts only.
  if (marked.size() != old_headers.size()) Broken("the scan changed the number of headers");
  fx::PackChoice choice{.survivors = {},
                        .renumber = fx::PackRenumbers((in.switches & kRenumber) != 0, old_headers),
                        .clean = (in.switches & kClean) != 0};
  for (std::size_t i = 0; i < marked.size(); ++i) {
    HdrRecord expect = old_headers[i];
    if (marked[i].IsDeleted()) {
      expect.MarkDeleted();
    } else {
      expect = fx::CutToTheFile(expect, old_texts.size());
      choice.survivors.push_back(i);
    }
    if (std::memcmp(&expect, &marked[i], sizeof(HdrRecord)) != 0) Broken("the scan changed more than a mark");
  }
  const auto faults = fx::SurvivorFaults(old_headers, old_texts.size(), choice.survivors, (in.switches & kPurge) != 0);
  if (!faults.empty()) Broken(faults.front());

  // A trailing partial record is never read; the in-place rebuild leaves
  // one only in a file without a whole record, which it does not enter.
  std::string new_text = out.files.at("txt");
  if (new_text.size() % sizeof(MsgTxtRecord) != 0) {
    if (!(old_texts.empty() && new_text == in.txt)) Broken("a partial text record is left");
    new_text.clear();
  }
  const fx::PackedFiles got{Bytes(out.files.at("hdr")), Bytes(new_text), Bytes(out.files.at("idx")),
                            Bytes(out.files.at("toidx")), Bytes(out.files.at("info"))};
  const auto differences = fx::Differences(fx::ExpectedPack(old_headers, old_texts, choice), got);
  if (!differences.empty()) Broken(differences.front());
}

constexpr Location kFuzzPlace{0x7F00, 0};

// The header file as the in-place scan decided it: its plan's survivors
// with their kept text length, every other header marked deleted.
std::string MarkedByPlan(const std::string& headers, const SurvivorTable& survivors) {
  std::string marked = headers.substr(0, headers.size() / sizeof(HdrRecord) * sizeof(HdrRecord));
  std::vector<bool> kept(marked.size() / sizeof(HdrRecord), false);
  for (const Survivor& s : survivors) {
    HdrRecord h;
    const auto at = static_cast<std::size_t>(s.header) * sizeof(HdrRecord);
    std::memcpy(&h, marked.data() + at, sizeof h);
    h.NumRecs = s.count;
    std::memcpy(marked.data() + at, &h, sizeof h);
    kept[static_cast<std::size_t>(s.header)] = true;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]) continue;
    HdrRecord h;
    std::memcpy(&h, marked.data() + i * sizeof(HdrRecord), sizeof h);
    h.MarkDeleted();
    std::memcpy(marked.data() + i * sizeof(HdrRecord), &h, sizeof h);
  }
  return marked;
}

// Lays the input out in `dir` and packs it in one mode.
Outcome Pack(const PackInput& in, const fs::path& dir, bool in_place) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteWhole(dir / names::kMsgHdr, in.hdr);
  WriteWhole(dir / names::kMsgTxt, in.txt);
  WriteWhole(dir / names::kMsgCfg, in.cfg);
  WriteWhole(dir / names::kMsgInfo, in.info);

  RunContext run;

  run.system = &drovane::fixture::Host();
  RunSettings& settings = run.settings;
  settings.pack = true;
  settings.purge = (in.switches & kPurge) != 0;
  settings.renumber = (in.switches & kRenumber) != 0;
  settings.clean = (in.switches & kClean) != 0;
  settings.write_in_place = in_place;
  settings.msg_path = dir.string() + "/";
  settings.sys_path = settings.msg_path;
  PackRun pack(run);
  const PackFiles& files = in_place ? kInPlaceFiles : kNormalFiles;

  Outcome out;
  std::string marked;
  try {
    ScanResult scan = in_place ? ScanHeadersInPlace(pack) : ScanHeaders(pack);
    if (scan.outcome != ScanOutcome::kSurvivors) {
      // Nothing to drop, or more survivors than numbers: no copy remains
      // and the base is as it was.
      if (ReadWhole(dir / names::kMsgHdr) != in.hdr || fs::exists(dir / names::kMsgHdrTmp))
        Broken("a pack that goes no further than its scan changed the base");
      return out;
    }
    // What the pack job takes from the scan.
    pack.decisions.renumber = scan.renumber;
    if (scan.shares_files) pack.decisions.sharing = platform::Sharing::kShared;
    if (in_place) {
      marked = MarkedByPlan(in.hdr, scan.survivors);
      InPlacePlan plan;
      plan.text_records = scan.text_records;
      plan.header_records = static_cast<std::int64_t>(in.hdr.size() / sizeof(HdrRecord));
      plan.survivors = scan.survivors;
      InPlaceProgress progress(drovane::fixture::Host());
      progress.Begin((dir / "DROVANE.WIP").string(), settings.msg_path, plan, 0,
                     {CheckpointAt(InPlacePhase::kText, 0, 0), {}}, kFuzzPlace);
      CompactTextInPlace(pack, scan.kept_text, progress);
      RebuildHeadersInPlace(pack, progress);
      progress.Finish(kFuzzPlace);
    } else {
      marked = ReadWhole(dir / files.hdr);
      RebuildText(pack, scan);
      RebuildHeaders(pack, scan.survivors);
    }
    out.packed = true;
  } catch (const RunFailure& failure) {
    // Nothing may fail on files that are all there and readable.
    Broken("the pack failed with " + std::to_string(failure.Code()));
  }
  if (!out.packed) return out;
  out.files = {{"hdr", ReadWhole(dir / files.hdr)},
               {"txt", ReadWhole(dir / files.txt)},
               {"idx", ReadWhole(dir / files.idx)},
               {"toidx", ReadWhole(dir / files.toidx)},
               {"info", ReadWhole(dir / files.info)}};
  CheckPack(in, marked, out);
  return out;
}

}  // namespace
}  // namespace drovane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace drovane::fuzz;
  static const Scratch kScratch;
  drovane::CaptureOutput(true);
  const PackInput in = SplitPackInput(data, size);
  const bool in_place = (in.switches & kInPlace) != 0;
  const Outcome first = Pack(in, kScratch.Dir(in_place ? "in-place" : "normal"), in_place);
  if ((in.switches & kPurge) == 0) {
    const Outcome other = Pack(in, kScratch.Dir(in_place ? "normal" : "in-place"), !in_place);
    // The in-place text file may keep a partial record (see CheckPack).
    auto whole_records = [](Outcome o) {
      if (o.packed)
        o.files["txt"].resize(o.files["txt"].size() / sizeof(drovane::MsgTxtRecord) * sizeof(drovane::MsgTxtRecord));
      return o;
    };
    const Outcome a = whole_records(first);
    const Outcome b = whole_records(other);
    if (a.packed != b.packed || a.files != b.files) Broken("the two modes packed differently");
  }
  drovane::TakeCapturedOutput();
  return 0;
}
