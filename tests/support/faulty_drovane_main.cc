// drovane on the operating system of the tests, whose plan comes from
// DROVANE_FAULT (support/faulty_system.h): the loops that kill, fail or
// pause the real program run this one.
#include "driver/startup.h"
#include "platform/host_system.h"
#include "platform/system.h"
#include "support/faulty_system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::platform::HostSystem host;
  drovane::fixture::FaultySystem faulty(host, drovane::fixture::FaultySystem::OptionsFromEnvironment());
  drovane::RunContext run;
  run.system = &faulty;
  const int code = drovane::RunDrovane(run, argc, argv);
  faulty.EndOfRun();
  return code;
}
