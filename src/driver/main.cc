/*
 * Prepares the process, then exits with the code RunDrovane returns for a fresh context.
 */
#include "driver/startup.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  drovane::platform::InitProcess();
  drovane::RunContext run;
  return drovane::RunDrovane(run, argc, argv);
}
