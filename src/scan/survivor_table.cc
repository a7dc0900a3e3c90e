#include "scan/survivor_table.h"

#include <algorithm>
#include <bit>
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

std::uint16_t SurvivorTable::NewStart(std::size_t k) const {
  if (!places_built_) BuildPlaces();
  const auto at = static_cast<std::size_t>(std::max<std::int32_t>(entries_[k].old_start, 0));
  const std::size_t w = at / 64;
  if (w >= kept_.size()) return static_cast<std::uint16_t>(kept_before_.back());
  const std::uint64_t below = (std::uint64_t{1} << (at % 64)) - 1;
  return static_cast<std::uint16_t>(kept_before_[w] + static_cast<std::uint32_t>(std::popcount(kept_[w] & below)));
}

void SurvivorTable::BuildPlaces() const {
  std::int64_t end = 0;
  for (const Survivor& s : entries_) {
    end = std::max(end, std::int64_t{std::max<std::int32_t>(s.old_start, 0)} + std::max<std::int16_t>(s.count, 0));
  }
  const auto words = static_cast<std::size_t>((end + 63) / 64);
  kept_.assign(words, 0);
  for (const Survivor& s : entries_) {
    const auto first = static_cast<std::size_t>(std::max<std::int32_t>(s.old_start, 0));
    const std::size_t last = first + static_cast<std::size_t>(std::max<std::int16_t>(s.count, 0));
    for (std::size_t r = first; r < last; ++r) kept_[r / 64] |= std::uint64_t{1} << (r % 64);
  }
  // One more entry, the count of the whole set, for a start past its end.
  kept_before_.assign(words + 1, 0);
  std::uint32_t kept = 0;
  for (std::size_t w = 0; w < words; ++w) {
    kept_before_[w] = kept;
    kept += static_cast<std::uint32_t>(std::popcount(kept_[w]));
  }
  kept_before_[words] = kept;
  places_built_ = true;
}

void SurvivorTable::Forget() {
  std::vector<std::uint64_t>().swap(kept_);
  std::vector<std::uint32_t>().swap(kept_before_);
  places_built_ = false;
  std::vector<std::uint64_t>().swap(numbered_);
  std::vector<std::uint16_t>().swap(numbered_before_);
  std::vector<std::int16_t>().swap(new_of_rank_);
  look_up_built_ = false;
}

void SurvivorTable::KeepOnlyTranslation() {
  if (!look_up_built_) BuildLookUp();
  std::vector<Survivor>().swap(entries_);
  std::vector<std::uint64_t>().swap(kept_);
  std::vector<std::uint32_t>().swap(kept_before_);
  places_built_ = false;
}

void SurvivorTable::BuildLookUp() const {
  constexpr std::size_t kWords = kNumbers / 64;
  numbered_.assign(kWords, 0);
  // No pack numbers more: a longer table (a damaged plan) is searched no
  // further.
  const std::size_t entries = std::min(entries_.size(), static_cast<std::size_t>(kMaxSurvivors));
  const auto bit_of = [this](std::size_t k) {
    return static_cast<std::size_t>(std::int32_t{entries_[k].old_num} - kLowestNumber);
  };
  for (std::size_t k = 0; k < entries; ++k) {
    const std::size_t v = bit_of(k);
    numbered_[v / 64] |= std::uint64_t{1} << (v % 64);
  }
  numbered_before_.assign(kWords, 0);
  std::size_t numbers = 0;
  for (std::size_t w = 0; w < kWords; ++w) {
    numbered_before_[w] = static_cast<std::uint16_t>(numbers);
    numbers += static_cast<std::size_t>(std::popcount(numbered_[w]));
  }
  new_of_rank_.assign(numbers, 0);
  // From the last survivor to the first, so that among survivors sharing
  // an old number the first in header order is written last and counts.
  for (std::size_t k = entries; k-- > 0;) {
    const std::size_t v = bit_of(k);
    const std::uint64_t below = (std::uint64_t{1} << (v % 64)) - 1;
    const std::size_t rank =
        numbered_before_[v / 64] + static_cast<std::size_t>(std::popcount(numbered_[v / 64] & below));
    new_of_rank_[rank] = NewNum(k);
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
