// The entry of a run: start-up, the choice of job and the exit handler.
#pragma once

namespace drovane {

// Runs the program and returns its exit code.
int RunDrovane(int argc, char** argv);

}  // namespace drovane
