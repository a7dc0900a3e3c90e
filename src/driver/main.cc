#include "driver/startup.h"
#include "platform/host_system.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::platform::HostSystem host;
  drovane::RunContext run;
  run.system = &host;
  return drovane::RunDrovane(run, argc, argv);
}
