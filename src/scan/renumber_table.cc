#include "scan/renumber_table.h"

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
#include "scan/header_scan.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kRenumberTable;

using OrderedSurvivor = RenumberTable::Ordered;

// Old numbers are 16-bit on disk, signed.
constexpr std::int32_t kLowestNumber = std::numeric_limits<std::int16_t>::min();
constexpr std::int32_t kHighestNumber = std::numeric_limits<std::int16_t>::max();
constexpr std::size_t kNumbers = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
// The places in the look-up are 16-bit.
static_assert(kMaxSurvivors + 1 < std::numeric_limits<std::uint16_t>::max());

void BuildOrder(RenumberTable& table) {
  std::vector<OrderedSurvivor>& ordered = table.by_old_number;
  ordered.clear();
  const std::int32_t entries =
      std::clamp<std::int32_t>(table.survivors, 0, std::max<std::int32_t>(table.entries.TotalElements() - 1, 0));
  ordered.reserve(static_cast<std::size_t>(entries));
  for (std::int32_t k = 1; k <= entries; ++k) {
    const StorNewNumType e = GetEntry(table, k);
    ordered.push_back({e.OldMsgNum, e.NewMsgNum});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const OrderedSurvivor& a, const OrderedSurvivor& b) { return a.old_num < b.old_num; });
  std::vector<std::uint16_t>& index = table.at_or_below;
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
  table.order_built = true;
}

}  // namespace

void CreateRenumberTable(PackRun& pack) {
  ResetTranslation(pack.renumber);
  CheckedFile hdr;
  if (const int code = hdr.TryOpenExisting(pack.run.MsgFile(names::kMsgHdr), kHdrSize, pack.decisions.sharing)) {
    ScreenLine("Unable to open header file");
    hdr.RaiseOpenFailure(code, HERE);
  }
  // An entry per survivor, and no pack keeps more than kMaxSurvivors: one
  // past them is enough for the scan to count on to the end of a larger
  // base and fail then, so the table does not grow with the header file.
  // A header file of more records than the table could number fails here.
  const std::int64_t records = hdr.Length(HERE);
  const std::int64_t entries = std::min(records, kMaxSurvivors + 1) + 1;
  const bool made = records < std::numeric_limits<std::int32_t>::max() &&
                    pack.renumber.entries.Init(static_cast<std::int32_t>(entries), sizeof(StorNewNumType));
  // Short of memory, or of numbers: neither is the fault of a file the
  // user could mend, so the failure names none.
  if (!made) {
    OutLine("Unable to init main array");
    RaiseFailure(err::kOutOfMemory, HERE);
  }
  hdr.Close(HERE);
}

std::int32_t TranslateMsgNum(RenumberTable& table, std::int32_t old_num, bool reply_link) {
  if (old_num == 0) return 0;
  if (!table.order_built) BuildOrder(table);
  // No survivor's number lies outside 16 bits: below them nothing is
  // found, above them the greatest survivor is the last one not above.
  if (old_num < kLowestNumber || (reply_link && old_num > kHighestNumber)) return 0;
  const std::int32_t looked_up = std::min(old_num, kHighestNumber);
  const std::uint16_t place = table.at_or_below[static_cast<std::size_t>(looked_up - kLowestNumber)];
  if (place == 0) return 0;
  const OrderedSurvivor& survivor = table.by_old_number[place - 1u];
  if (reply_link && survivor.old_num != old_num) return 0;
  return survivor.new_num;
}

void ResetTranslation(RenumberTable& table) {
  std::vector<OrderedSurvivor>().swap(table.by_old_number);
  std::vector<std::uint16_t>().swap(table.at_or_below);
  table.order_built = false;
}

StorNewNumType GetEntry(RenumberTable& table, std::int32_t k) {
  StorNewNumType entry{0, 0, 0};
  table.entries.Fetch(k, &entry);
  return entry;
}

void SetEntry(RenumberTable& table, std::int32_t k, const StorNewNumType& entry) { table.entries.Store(k, &entry); }

}  // namespace drovane
