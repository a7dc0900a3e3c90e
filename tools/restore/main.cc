#include "platform/host_system.h"
#include "platform/system.h"
#include "restore/restore_program.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::platform::HostSystem host;
  return drovane::restore::RunRestoreProgram(host, argc, argv);
}
