#include "driver/startup.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  return drovane::RunDrovane(argc, argv);
}
