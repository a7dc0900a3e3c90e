// The index rebuild (-I): MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from
// MSGHDR.BBS alone.
#pragma once

namespace drovane {

void Reindex();

}  // namespace drovane
