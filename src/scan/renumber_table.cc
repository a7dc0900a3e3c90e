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
#include "run/settings.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kRenumberTable;

// The survivors ordered by old number, ties in header order, for the
// searches of TranslateMsgNum. Built from the table on first use.
struct OrderedSurvivor {
  std::int32_t old_num;
  std::int32_t new_num;
};

std::vector<OrderedSurvivor> Ordered;
bool OrderBuilt = false;

void BuildOrder() {
  Ordered.clear();
  const std::int32_t entries =
      std::clamp<std::int32_t>(LeftAfterPurge, 0, std::max<std::int32_t>(StorNewNum.TotalElements() - 1, 0));
  Ordered.reserve(static_cast<std::size_t>(entries));
  for (std::int32_t k = 1; k <= entries; ++k) {
    const StorNewNumType e = RetEntry(k);
    Ordered.push_back({e.OldMsgNum, e.NewMsgNum});
  }
  std::stable_sort(Ordered.begin(), Ordered.end(),
                   [](const OrderedSurvivor& a, const OrderedSurvivor& b) { return a.old_num < b.old_num; });
  OrderBuilt = true;
}

bool LessByOld(const OrderedSurvivor& s, std::int32_t num) { return s.old_num < num; }

}  // namespace

HugeArray StorNewNum;
std::int32_t LeftAfterPurge = 0;

void InitNewArray() {
  ResetTranslation();
  CheckedFile hdr;
  if (const int code = hdr.TryOpenExisting(MsgFilePath(names::kMsgHdr), kHdrSize)) {
    ScreenLine("Unable to open header file");
    RaiseFailure(code, HERE);
  }
  const std::int64_t records = hdr.Length(HERE);
  const bool made = records < std::numeric_limits<std::int32_t>::max() &&
                    StorNewNum.Init(static_cast<std::int32_t>(records + 1), sizeof(StorNewNumType));
  if (!made) {
    OutLine("Unable to init main array");
    RaiseFailure(err::kOutOfMemory, HERE);
  }
  hdr.Close(HERE);
}

std::int32_t TranslateMsgNum(std::int32_t OldNum, bool ReplyLink) {
  if (OldNum == 0) return 0;
  if (!OrderBuilt) BuildOrder();
  if (ReplyLink) {
    const auto it = std::lower_bound(Ordered.begin(), Ordered.end(), OldNum, LessByOld);
    return it != Ordered.end() && it->old_num == OldNum ? it->new_num : 0;
  }
  // The last survivor not above OldNum, then the first of those sharing
  // its old number.
  auto it = std::upper_bound(Ordered.begin(), Ordered.end(), OldNum,
                             [](std::int32_t num, const OrderedSurvivor& s) { return num < s.old_num; });
  if (it == Ordered.begin()) return 0;
  const std::int32_t found = std::prev(it)->old_num;
  return std::lower_bound(Ordered.begin(), it, found, LessByOld)->new_num;
}

void ResetTranslation() {
  std::vector<OrderedSurvivor>().swap(Ordered);
  OrderBuilt = false;
}

StorNewNumType RetEntry(std::int32_t k) {
  StorNewNumType entry{0, 0, 0};
  StorNewNum.RetH(k, &entry);
  return entry;
}

void SetEntry(std::int32_t k, const StorNewNumType& entry) { StorNewNum.SetH(k, &entry); }

}  // namespace drovane
