// The index rebuild (-I): MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from
// MSGHDR.BBS alone.
#pragma once

#include "run/run_context.h"

namespace drovane {

// Empties the three files where they lie and writes them anew from the
// headers, flushed before it returns. More than 32767 headers are refused
// with error 201 before anything is emptied.
void Reindex(const RunContext& run);

}  // namespace drovane
