// The index rebuild (-I): MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from
// MSGHDR.BBS alone.
#pragma once

#include <cstdint>

#include "run/run_context.h"

namespace drovane {

// Whether the rebuild shows itself on the screen: the roll-back of a
// restore reuses it without the lines of the -I job.
enum class IndexScreen : std::uint8_t { kShown, kQuiet };

// Empties the three files where they lie and writes them anew from the
// headers, flushed before it returns. More than 32767 headers are refused
// with error 201 before anything is emptied.
void Reindex(const RunContext& run, IndexScreen screen = IndexScreen::kShown);

}  // namespace drovane
