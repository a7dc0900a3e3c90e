#include "check/check_program.h"
#include "platform/host_system.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::platform::HostSystem host;
  return drovane::check::RunCheckProgram(host, argc, argv);
}
