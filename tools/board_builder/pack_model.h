// What a pack must leave of a base, worked out from the base before it: the
// one model that the pack's property test and its fuzzer hold a pack to.
// Each finds the survivors its own way (the fuzzer from the scan's deleted
// marks, the test by matching the new headers to the old in order); the
// model says whether they are the ones the rules allow, and what the new
// files must then hold, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"

namespace drovane::fixture {

// The header with its text cut to a text file of `text_records` records: a
// text that starts in the file and runs past its end keeps the records that
// exist.
HdrRecord CutToTheFile(HdrRecord h, std::size_t text_records);

// Where a header stands in a pack, in header order.
enum class Standing {
  kDead,         // not live (HdrRecord::IsLive)
  kTextMissing,  // live, its text starts past the end of the text file
  kCrossLinked,  // live, its text overlaps an earlier survivor's
  kOwnText,      // may survive; without -DEL it must
};

// The standing of every header when `survivors` (indices into `headers`,
// ascending) are the ones kept.
std::vector<Standing> Standings(const std::vector<HdrRecord>& headers, std::size_t text_records,
                                const std::vector<std::size_t>& survivors);

// The rules the choice of survivors breaks, one line each; empty when it
// keeps them: only headers with their own text survive, and without -DEL
// (`purge`) every one of them does.
std::vector<std::string> SurvivorFaults(const std::vector<HdrRecord>& headers, std::size_t text_records,
                                        const std::vector<std::size_t>& survivors, bool purge);

// Whether a pack renumbers: with -R, or when the last whole header calls
// for it.
bool PackRenumbers(bool renumber_switch, const std::vector<HdrRecord>& headers);

// What one pack chose: its survivors (indices into the old headers,
// ascending), and whether it renumbers and cleans subjects (-C).
struct PackChoice {
  std::vector<std::size_t> survivors;
  bool renumber = false;
  bool clean = false;
};

// The files of a packed base as bytes: MSGHDR, MSGTXT, MSGIDX, MSGTOIDX and
// MSGINFO, by whichever names the mode writes them under.
struct PackedFiles {
  std::vector<std::uint8_t> hdr, txt, idx, to_idx, info;
};

// The files the pack of `headers` and `texts` must write for `choice`:
//  - each survivor's header in the old order, every byte as it was but its
//    number (its ordinal when renumbering), its reply links (the new number
//    of the first survivor with the old number, else 0), its text position
//    (where the kept records before it end) and length (cut to the file),
//    and with -C its subject without the first "Re: ", "RE: " and "(r)";
//  - the text file: the records the survivors claim, in their old order;
//  - an index and a name record per header, the name "* Received *" for a
//    received message, the name record's tail zero;
//  - one summary record: the count, the counts per board and the number
//    range of the survivors, 1 to the count when renumbering, else the
//    lowest and highest number but 0 (as unsigned 16-bit values).
PackedFiles ExpectedPack(const std::vector<HdrRecord>& headers, const std::vector<MsgTxtRecord>& texts,
                         const PackChoice& choice);

// Where `got` departs from `want`, one line each (at most a few per file);
// empty when every byte is the same.
std::vector<std::string> Differences(const PackedFiles& want, const PackedFiles& got);

// A last-read pointer after the pack: the new number of the survivor with
// the greatest old number not above it (the first such in header order),
// 0 for 0 or when there is none. Pointers move only when the pack
// renumbers.
std::uint16_t MovedPointer(const std::vector<HdrRecord>& headers, const PackChoice& choice, std::uint16_t pointer);

}  // namespace drovane::fixture
