// The two jobs a run can do. Each ends the run and returns its exit code.
#pragma once

namespace drovane {

// -I: rebuilds MSGIDX.BBS, MSGTOIDX.BBS and MSGINFO.BBS from MSGHDR.BBS.
int Reindex_job();
// -P: packs the base, in the normal or the write-in-place mode.
int Pack_job();

}  // namespace drovane
