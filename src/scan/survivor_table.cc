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
constexpr std::int32_t kHighestNumber = std::numeric_limits<std::int16_t>::max();
constexpr std::size_t kNumbers = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
// The places in the look-up are 16-bit.
static_assert(kMaxSurvivors + 1 < std::numeric_limits<std::uint16_t>::max());

}  // namespace

void SurvivorTable::Forget() {
  std::vector<Ordered>().swap(by_old_number_);
  std::vector<std::uint16_t>().swap(at_or_below_);
  order_built_ = false;
}

void SurvivorTable::BuildOrder() const {
  std::vector<Ordered>& ordered = by_old_number_;
  ordered.clear();
  // No pack numbers more: a longer table (a damaged plan) is searched no
  // further.
  const std::size_t entries = std::min(entries_.size(), static_cast<std::size_t>(kMaxSurvivors));
  ordered.reserve(entries);
  for (std::size_t k = 0; k < entries; ++k) ordered.push_back({entries_[k].old_num, entries_[k].new_num});
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Ordered& a, const Ordered& b) { return a.old_num < b.old_num; });
  std::vector<std::uint16_t>& index = at_or_below_;
  index.assign(kNumbers, 0);
  std::size_t next = 0;
  std::size_t first_of_greatest = 0;
  for (std::int32_t v = kLowestNumber; v <= kHighestNumber; ++v) {
    for (; next < ordered.size() && ordered[next].old_num <= v; ++next) {
      if (next == 0 || ordered[next].old_num != ordered[next - 1].old_num) first_of_greatest = next;
    }
    if (next > 0)
      index[static_cast<std::size_t>(v - kLowestNumber)] = static_cast<std::uint16_t>(first_of_greatest + 1);
  }
  order_built_ = true;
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

std::int32_t TranslateMsgNum(const SurvivorTable& table, std::int32_t old_num, bool reply_link) {
  if (old_num == 0) return 0;
  if (!table.order_built_) table.BuildOrder();
  // No survivor's number lies outside 16 bits: below them nothing is
  // found, above them the greatest survivor is the last one not above.
  if (old_num < kLowestNumber || (reply_link && old_num > kHighestNumber)) return 0;
  const std::int32_t looked_up = std::min(old_num, kHighestNumber);
  const std::uint16_t place = table.at_or_below_[static_cast<std::size_t>(looked_up - kLowestNumber)];
  if (place == 0) return 0;
  const SurvivorTable::Ordered& survivor = table.by_old_number_[place - 1u];
  if (reply_link && survivor.old_num != old_num) return 0;
  return survivor.new_num;
}

}  // namespace drovane
