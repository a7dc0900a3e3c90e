// drovane-check on the operating system of the tests (a disk that reports
// a fixed free space, DROVANE_FAULT_FREE_SPACE, for the preview's choice of
// mode).
#include "check/check_program.h"
#include "platform/host_system.h"
#include "platform/system.h"
#include "support/faulty_system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::platform::HostSystem host;
  drovane::fixture::FaultySystem faulty(host, drovane::fixture::FaultySystem::OptionsFromEnvironment());
  const int code = drovane::check::RunCheckProgram(faulty, argc, argv);
  faulty.EndOfRun();
  return code;
}
