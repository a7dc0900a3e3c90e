// What a restore appends: the chosen headers of the source base renumbered
// above the live base's highest number, their text placed after the live
// text, their reply links translated, and MSGINFO.BBS as it will read. Pure:
// the program reads the files and writes what this returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/records.h"

namespace drovane::restore {

// Which messages of the source to take.
struct Selection {
  std::optional<int> board;        // --board N
  std::optional<int> first, last;  // --number N or N-M: old numbers
  // --dropped: the records of the source's MSGHDR.BBS that its manifest
  // lists, in header order; else every live header.
  std::optional<std::vector<std::int64_t>> records;
};

// The live base as the restore finds it.
struct LiveBase {
  std::int64_t headers = 0;       // records of MSGHDR.BBS (= of both index files)
  std::int64_t text_records = 0;  // of MSGTXT.BBS
  std::int16_t highest = 0;       // the highest number in use (headers or MSGINFO.BBS)
  InfoRecord info{};
};

// One message to append.
struct Restored {
  std::int64_t source_record = 0;  // in the source's MSGHDR.BBS
  std::int16_t old_number = 0;
  HdrRecord header{};  // as it is appended: new number, text start, links
};

// A header of the source that was chosen but cannot be restored, and why.
struct Skipped {
  std::int64_t source_record = 0;
  std::int16_t number = 0;
  std::string why;
};

struct Plan {
  std::vector<Restored> messages;
  std::vector<Skipped> skipped;
  InfoRecord info{};  // MSGINFO.BBS after the restore
  // Why nothing may be appended (the numbers or the text would pass what
  // the format holds); empty when the plan can be carried out.
  std::string refusal;
};

// `source_text_records` is the length of the source's MSGTXT.BBS.
Plan PlanRestore(const std::vector<HdrRecord>& source, std::int64_t source_text_records, const Selection& selection,
                 const LiveBase& live);

// The highest number of a live base: of its headers (deleted ones too, as
// the board may still link to them) and of its MSGINFO.BBS.
std::int16_t HighestNumber(const std::vector<HdrRecord>& headers, const InfoRecord& info);

}  // namespace drovane::restore
