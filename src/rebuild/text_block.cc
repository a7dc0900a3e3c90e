#include "rebuild/text_block.h"

namespace drovane {

std::int64_t CompactTextBlock(MsgTxtRecord* text_block, std::int64_t records_read, std::int64_t next_record,
                              const LargeBitSet& kept, std::int64_t planned) {
  std::int64_t write_slot = 0;
  for (std::int64_t read_slot = 0; read_slot < records_read; ++read_slot) {
    if (next_record + read_slot < planned && !kept.BitIsSet(next_record + read_slot)) continue;
    if (write_slot != read_slot) text_block[write_slot] = text_block[read_slot];
    ++write_slot;
  }
  return write_slot;
}

std::string TextProgressFigure(std::int64_t done, std::int64_t whole) {
  // Record counts stay far below 2^53, so the 64-bit integer quotient is
  // the exact truncated share.
  const std::int64_t percent = whole > 0 ? done * 100 / whole : 100;
  return "   " + std::to_string(percent) + "%";
}

}  // namespace drovane
