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

void BuildOrder(RenumberTable& table) {
  std::vector<OrderedSurvivor>& ordered = table.by_old_number;
  ordered.clear();
  const std::int32_t entries =
      std::clamp<std::int32_t>(table.survivors, 0, std::max<std::int32_t>(table.entries.TotalElements() - 1, 0));
  ordered.reserve(static_cast<std::size_t>(entries));
  for (std::int32_t k = 1; k <= entries; ++k) {
    const StorNewNumType e = RetEntry(table, k);
    ordered.push_back({e.OldMsgNum, e.NewMsgNum});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const OrderedSurvivor& a, const OrderedSurvivor& b) { return a.old_num < b.old_num; });
  table.order_built = true;
}

bool LessByOld(const OrderedSurvivor& s, std::int32_t num) { return s.old_num < num; }

}  // namespace

void InitNewArray(PackRun& pack) {
  ResetTranslation(pack.renumber);
  CheckedFile hdr;
  if (const int code = hdr.TryOpenExisting(pack.run.MsgFile(names::kMsgHdr), kHdrSize, pack.sharing)) {
    ScreenLine("Unable to open header file");
    RaiseFailure(code, HERE);
  }
  // An entry per survivor, and no pack keeps more than kMaxSurvivors: one
  // past them is enough for the scan to count on to the end of a larger
  // base and fail then, so the table does not grow with the header file.
  // A header file of more records than the table could number fails here.
  const std::int64_t records = hdr.Length(HERE);
  const std::int64_t entries = std::min(records, kMaxSurvivors + 1) + 1;
  const bool made = records < std::numeric_limits<std::int32_t>::max() &&
                    pack.renumber.entries.Init(static_cast<std::int32_t>(entries), sizeof(StorNewNumType));
  if (!made) {
    OutLine("Unable to init main array");
    RaiseFailure(err::kOutOfMemory, HERE);
  }
  hdr.Close(HERE);
}

std::int32_t TranslateMsgNum(RenumberTable& table, std::int32_t OldNum, bool ReplyLink) {
  if (OldNum == 0) return 0;
  if (!table.order_built) BuildOrder(table);
  const std::vector<OrderedSurvivor>& ordered = table.by_old_number;
  if (ReplyLink) {
    const auto it = std::lower_bound(ordered.begin(), ordered.end(), OldNum, LessByOld);
    return it != ordered.end() && it->old_num == OldNum ? it->new_num : 0;
  }
  // The last survivor not above OldNum, then the first of those sharing
  // its old number.
  auto it = std::upper_bound(ordered.begin(), ordered.end(), OldNum,
                             [](std::int32_t num, const OrderedSurvivor& s) { return num < s.old_num; });
  if (it == ordered.begin()) return 0;
  const std::int32_t found = std::prev(it)->old_num;
  return std::lower_bound(ordered.begin(), it, found, LessByOld)->new_num;
}

void ResetTranslation(RenumberTable& table) {
  std::vector<OrderedSurvivor>().swap(table.by_old_number);
  table.order_built = false;
}

StorNewNumType RetEntry(RenumberTable& table, std::int32_t k) {
  StorNewNumType entry{0, 0, 0};
  table.entries.RetH(k, &entry);
  return entry;
}

void SetEntry(RenumberTable& table, std::int32_t k, const StorNewNumType& entry) { table.entries.SetH(k, &entry); }

}  // namespace drovane
