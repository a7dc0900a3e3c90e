#include "rebuild/text_block.h"

#include <algorithm>
#include <cstring>

namespace drovane {

std::int64_t CompactTextBlock(MsgTxtRecord* text_block, std::int64_t records_read, std::int64_t next_record,
                              const LargeBitSet& kept, std::int64_t planned) {
  // Run by run of kept records, each moved with one copy.
  const std::int64_t end = next_record + records_read;
  const std::int64_t covered = std::clamp(planned, next_record, end);
  std::int64_t write_slot = 0;
  const auto move_run = [&](std::int64_t from, std::int64_t to) {
    const std::int64_t read_slot = from - next_record;
    if (write_slot != read_slot) {
      std::memmove(text_block + write_slot, text_block + read_slot,
                   static_cast<std::size_t>(to - from) * sizeof(MsgTxtRecord));
    }
    write_slot += to - from;
  };
  for (std::int64_t at = kept.NextSet(next_record, covered); at < covered;) {
    const std::int64_t run_end = kept.NextClear(at, covered);
    move_run(at, run_end);
    at = kept.NextSet(run_end, covered);
  }
  if (covered < end) move_run(covered, end);
  return write_slot;
}

std::string TextProgressFigure(std::int64_t done, std::int64_t whole) {
  // Record counts stay far below 2^53, so the 64-bit integer quotient is
  // the exact truncated share.
  const std::int64_t percent = whole > 0 ? done * 100 / whole : 100;
  return "   " + std::to_string(percent) + "%";
}

}  // namespace drovane
