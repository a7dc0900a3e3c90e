#include "rebuild/text_block.h"

namespace drovane {

std::int64_t CompactTextBlock(MsgTxtRecord* Txt1, std::int64_t Recordsread, std::int64_t Where, const LargeBitSet& kept,
                              std::int64_t planned) {
  std::int64_t write_slot = 0;
  for (std::int64_t read_slot = 0; read_slot < Recordsread; ++read_slot) {
    if (Where + read_slot < planned && !kept.BitIsSet(Where + read_slot)) continue;
    if (write_slot != read_slot) Txt1[write_slot] = Txt1[read_slot];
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
