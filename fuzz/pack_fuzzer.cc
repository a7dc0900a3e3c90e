// Fuzzes the pack over arbitrary header, text, MSGCFG.DAT and MSGINFO.BBS
// bytes: the scan, the text rebuild and the header rebuild of the mode the
// input chooses run in this process on a scratch base (in place with the
// progress record the pack keeps). Besides crashes,
// undefined behaviour and hangs, every completed pack must leave a base
// that holds together:
//  - the scan only adds deleted marks (in place: keeps them in its plan)
//    and cuts a kept text that runs past
//    the end of MSGTXT.BBS to the records that exist; every header it keeps
//    is live, its text lies in the file and no earlier survivor claims it;
//  - the new text file is the old records the survivors claim, in order;
//  - each new header is its survivor with the new number and text position,
//    every carried byte as it was, its text intact, its links translated;
//  - the index, name and summary files describe the new headers.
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

namespace drovane::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "pack invariant broken: %s\n", what.c_str());
  std::abort();
}

template <class T>
std::vector<T> Records(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

bool Live(const HdrRecord& h) { return !h.IsDeleted() && h.Board >= 1 && h.Board <= kBoardCount && h.NumRecs >= 1; }

// A header as the scan keeps it with a text file of `records` records: a
// text that runs past the end is cut to the records that exist.
HdrRecord CutToTheFile(HdrRecord h, std::size_t records) {
  if (h.StartRec < records && h.StartRec + static_cast<std::size_t>(h.NumRecs) > records) {
    h.NumRecs = static_cast<std::int16_t>(records - h.StartRec);
  }
  return h;
}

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
void CheckPack(const PackInput& in, const std::string& marked_bytes, const Outcome& out, bool renumbered) {
  const auto old_headers = Records<HdrRecord>(in.hdr);
  const auto marked = Records<HdrRecord>(marked_bytes);
  const auto old_texts = Records<MsgTxtRecord>(in.txt);
  const auto new_headers = Records<HdrRecord>(out.files.at("hdr"));
  const std::string& new_text = out.files.at("txt");

  // The scan: marks and cut texts only, survivors live, in the file and apart.
  if (marked.size() != old_headers.size()) Broken("the scan changed the number of headers");
  std::vector<std::size_t> survivors;
  // One byte per text record a header can name (StartRec + NumRecs).
  std::vector<std::uint8_t> claimed(0x10000 + 0x8000, 0);
  const auto any_claimed = [&claimed](const HdrRecord& h) {
    return std::memchr(claimed.data() + h.StartRec, 1, static_cast<std::size_t>(h.NumRecs)) != nullptr;
  };
  for (std::size_t i = 0; i < marked.size(); ++i) {
    HdrRecord expect = old_headers[i];
    if (marked[i].IsDeleted()) {
      expect.MarkDeleted();
    } else {
      expect = CutToTheFile(expect, old_texts.size());
    }
    if (std::memcmp(&expect, &marked[i], sizeof(HdrRecord)) != 0) Broken("the scan changed more than a mark");
    if (marked[i].IsDeleted()) {
      // Without purging only dead headers, texts wholly past the end and
      // cross-links go.
      const HdrRecord cut = CutToTheFile(old_headers[i], old_texts.size());
      if ((in.switches & kPurge) == 0 && Live(old_headers[i]) && old_headers[i].StartRec < old_texts.size() &&
          !any_claimed(cut)) {
        Broken("a live header with its own text was dropped");
      }
      continue;
    }
    if (!Live(marked[i])) Broken("a dead header survived");
    if (marked[i].StartRec + static_cast<std::size_t>(marked[i].NumRecs) > old_texts.size()) {
      Broken("a survivor's text lies outside MSGTXT.BBS");
    }
    if (any_claimed(marked[i])) Broken("two survivors share a text record");
    std::memset(claimed.data() + marked[i].StartRec, 1, static_cast<std::size_t>(marked[i].NumRecs));
    survivors.push_back(i);
  }

  // The text: the claimed records of the old file, in their order.
  std::string want_text;
  std::vector<std::uint32_t> kept_below(old_texts.size() + 1, 0);
  for (std::size_t j = 0; j < old_texts.size(); ++j) {
    kept_below[j + 1] = kept_below[j] + claimed[j];
    if (claimed[j] != 0) want_text.append(reinterpret_cast<const char*>(&old_texts[j]), sizeof(MsgTxtRecord));
  }
  // A trailing partial record is never read; the in-place rebuild leaves
  // one only in a file without a whole record, which it does not enter.
  const std::size_t whole = new_text.size() / sizeof(MsgTxtRecord) * sizeof(MsgTxtRecord);
  if (new_text.compare(0, whole, want_text) != 0 || whole != want_text.size()) {
    Broken("the new text file is not the survivors' text");
  }
  if (whole != new_text.size() && !(old_texts.empty() && new_text == in.txt)) Broken("a partial text record is left");

  // The headers.
  if (new_headers.size() != survivors.size()) Broken("the new header file does not hold the survivors");
  std::map<std::int16_t, std::int16_t> new_number;  // old number -> new, first survivor wins
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    const std::int16_t old_num = marked[survivors[k]].MsgNum;
    new_number.emplace(old_num, renumbered ? static_cast<std::int16_t>(k + 1) : old_num);
  }
  const auto translated = [&](std::int16_t link) -> std::int16_t {
    if (link == 0) return 0;
    const auto it = new_number.find(link);
    return it == new_number.end() ? 0 : it->second;
  };
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  std::int16_t per_board[kBoardCount] = {};
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    const HdrRecord& o = marked[survivors[k]];
    const HdrRecord& h = new_headers[k];
    const auto* ob = reinterpret_cast<const std::uint8_t*>(&o);
    const auto* hb = reinterpret_cast<const std::uint8_t*>(&h);
    const std::size_t carried_end = (in.switches & kClean) != 0 ? 114 : sizeof(HdrRecord);
    if (std::memcmp(ob + 6, hb + 6, 2) != 0 || std::memcmp(ob + 10, hb + 10, carried_end - 10) != 0) {
      Broken("a carried header byte changed");
    }
    if (h.MsgNum != (renumbered ? static_cast<std::int16_t>(k + 1) : o.MsgNum)) Broken("wrong message number");
    if (h.ReplyTo != translated(o.ReplyTo) || h.SeeAlsoNum != translated(o.SeeAlsoNum)) Broken("wrong link");
    const std::size_t old_start = std::min<std::size_t>(o.StartRec, old_texts.size());
    if (h.StartRec != static_cast<std::uint16_t>(kept_below[old_start])) Broken("wrong text position");
    for (std::int64_t r = 0; r < o.NumRecs && o.StartRec + r < static_cast<std::int64_t>(old_texts.size()); ++r) {
      const std::size_t at = (h.StartRec + static_cast<std::size_t>(r)) * sizeof(MsgTxtRecord);
      if (new_text.compare(at, sizeof(MsgTxtRecord),
                           reinterpret_cast<const char*>(&old_texts[o.StartRec + static_cast<std::size_t>(r)]),
                           sizeof(MsgTxtRecord)) != 0) {
        Broken("a survivor's text is not intact");
      }
    }
    const auto m = static_cast<std::uint16_t>(h.MsgNum);
    if (m != 0 && (low == 0 || m < low)) low = m;
    if (m != 0 && m > high) high = m;
    ++per_board[h.Board - 1];
  }

  // The index, name and summary files.
  const auto idx = Records<IdxRecord>(out.files.at("idx"));
  const auto toidx = Records<MsgToIdxRecord>(out.files.at("toidx"));
  if (idx.size() != new_headers.size() || toidx.size() != new_headers.size()) Broken("index files of another length");
  for (std::size_t k = 0; k < new_headers.size(); ++k) {
    const HdrRecord& h = new_headers[k];
    if (idx[k].MsgNum != h.MsgNum || idx[k].Board != h.Board) Broken("MSGIDX does not match the headers");
    const std::string_view name = h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View();
    if (toidx[k].View() != name) Broken("MSGTOIDX does not match the headers");
  }
  const auto info = Records<InfoRecord>(out.files.at("info"));
  if (info.size() != 1 || out.files.at("info").size() != sizeof(InfoRecord)) Broken("MSGINFO is not one record");
  if (info[0].TotalActive != static_cast<std::int16_t>(new_headers.size())) Broken("MSGINFO total");
  for (int b = 0; b < kBoardCount; ++b) {
    if (info[0].ActiveMsgs[b] != per_board[b]) Broken("MSGINFO board count");
  }
  const auto want_low = renumbered ? std::int16_t{1} : static_cast<std::int16_t>(low);
  const auto want_high = renumbered ? static_cast<std::int16_t>(new_headers.size()) : static_cast<std::int16_t>(high);
  if (info[0].LowMsg != want_low || info[0].HighMsg != want_high) Broken("MSGINFO number range");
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
  bool renumbered = false;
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
    pack.decisions.renumber = renumbered = scan.renumber;
    if (scan.shares_files) pack.decisions.sharing = platform::Sharing::kShared;
    if (in_place) {
      marked = MarkedByPlan(in.hdr, scan.survivors);
      InPlacePlan plan;
      plan.text_records = scan.text_records;
      plan.header_records = static_cast<std::int64_t>(in.hdr.size() / sizeof(HdrRecord));
      plan.survivors = scan.survivors;
      InPlaceProgress progress;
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
  // The scan may have turned renumbering on by itself.
  CheckPack(in, marked, out, renumbered);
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
