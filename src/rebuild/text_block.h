// Pieces shared by the two text rebuilds: the compaction of one block of
// text records inside its buffer, and the progress figure.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "arrays/large_bit_set.h"
#include "base/records.h"

namespace drovane {

// Moves the records of `text_block[0 .. records_read)` whose bit (`next_record` + slot)
// is set in `kept`, and those from `planned` on, which the bit set does not
// cover, to the front of the buffer, in their order, and returns
// how many there are. The write slot never passes the read slot, so no
// record is overwritten before it has been read.
std::int64_t CompactTextBlock(MsgTxtRecord* text_block, std::int64_t records_read, std::int64_t next_record,
                              const LargeBitSet& kept, std::int64_t planned = std::numeric_limits<std::int64_t>::max());

// "   N%" with N = trunc(100 * done / whole); a whole of 0 (nothing to go
// through) shows 100%.
std::string TextProgressFigure(std::int64_t done, std::int64_t whole);

}  // namespace drovane
