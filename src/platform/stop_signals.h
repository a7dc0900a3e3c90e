// Signals that ask the program to stop (an interrupt from the keyboard, a
// termination request, a hang-up), held off while a stop would leave work
// that is hard to take up again.
#pragma once

namespace drovane::platform {

// From here until ReleaseStopSignals, such a signal does not end the
// process: it is only noted, for the program to stop at its next safe
// point.
void HoldStopSignals();
// The first stop signal noted since HoldStopSignals, 0 when none came.
int HeldStopSignal();
// Stop signals act as they did before HoldStopSignals again; one noted
// meanwhile is forgotten.
void ReleaseStopSignals();

}  // namespace drovane::platform
