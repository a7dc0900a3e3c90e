#include "scan/survivor_table.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kSurvivorTable;

// Old numbers are 16-bit on disk, signed.
constexpr std::int32_t kLowestNumber = std::numeric_limits<std::int16_t>::min();
constexpr std::size_t kNumbers = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;

}  // namespace

void SurvivorTable::Forget() {
  std::vector<std::int16_t>().swap(at_or_below_);
  std::vector<std::uint64_t>().swap(numbered_);
  look_up_built_ = false;
}

void SurvivorTable::BuildLookUp() const {
  at_or_below_.assign(kNumbers, 0);
  numbered_.assign(kNumbers / 64, 0);
  // No pack numbers more: a longer table (a damaged plan) is searched no
  // further.
  const std::size_t entries = std::min(entries_.size(), static_cast<std::size_t>(kMaxSurvivors));
  for (std::size_t k = 0; k < entries; ++k) {
    const auto v = static_cast<std::size_t>(std::int32_t{entries_[k].old_num} - kLowestNumber);
    std::uint64_t& word = numbered_[v / 64];
    const std::uint64_t bit = std::uint64_t{1} << (v % 64);
    if ((word & bit) != 0) continue;  // the first in header order counts
    word |= bit;
    at_or_below_[v] = entries_[k].new_num;
  }
  std::int16_t carried = 0;
  for (std::size_t v = 0; v < kNumbers; ++v) {
    if ((numbered_[v / 64] >> (v % 64)) & 1) {
      carried = at_or_below_[v];
    } else {
      at_or_below_[v] = carried;
    }
  }
  look_up_built_ = true;
}

SurvivorTable CreateSurvivorTable(const RunContext& run, platform::Sharing sharing) {
  CheckedFile hdr;
  if (const int code = hdr.TryOpenExisting(run.Os(), run.MsgFile(names::kMsgHdr), kHdrSize, sharing)) {
    ScreenLine("Unable to open header file");
    hdr.RaiseOpenFailure(code, HERE);
  }
  // No pack keeps more than kMaxSurvivors: the scan counts on past them to
  // the end of a larger base and fails then, so the table does not grow
  // with the header file. A header file of more records than the table
  // could number fails here.
  const std::int64_t records = hdr.Length(HERE);
  SurvivorTable table;
  bool made = records < std::numeric_limits<std::int32_t>::max();
  if (made) {
    try {
      table.Reserve(static_cast<std::size_t>(std::min(records, kMaxSurvivors)));
    } catch (const std::bad_alloc&) {
      made = false;
    }
  }
  // Short of memory, or of numbers: neither is the fault of a file the
  // user could mend, so the failure names none.
  if (!made) {
    OutLine("Unable to init main array");
    RaiseFailure(err::kOutOfMemory, HERE);
  }
  hdr.Close(HERE);
  return table;
}

}  // namespace drovane
