// Fuzzes start-up over any MORVACFG.DAT: the configuration is read, its
// MsgPath resolved (drive letters included) and the free space of the base
// drive measured, up to the help screen that -? shows instead of a job.
// No crash, no undefined behaviour, no hang; the run ends with exit code 0
// (help) or 1 (the drive too full, or not there), never with a failure,
// and leaves MsgPath empty or ending in a separator or a drive colon.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/startup.h"
#include "run/console.h"
#include "run/run_context.h"
#include "support/host.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Broken(const std::string& what) {
  std::fprintf(stderr, "start-up broken: %s\n", what.c_str());
  std::abort();
}

// A scratch board directory as the current directory, with MORVA and one
// drive letter pointing into it; made once per process (so the corpus
// directories must be given as absolute paths).
struct Scratch {
  Scratch() {
    ::setsid();  // no controlling terminal: the screen stays untouched
    std::string pattern = (fs::temp_directory_path() / "drovane-fuzz-startup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Broken("no scratch directory");
    root = pattern;
    fs::create_directories(root / "sys");
    fs::create_directories(root / "work");
    fs::create_directories(root / "msg");
    ::setenv("MORVA", (root / "sys").c_str(), 1);
    ::setenv("MORVA_DRIVE_C", root.c_str(), 1);
    fs::current_path(root / "work");
  }
  ~Scratch() {
    std::error_code ec;
    fs::current_path(root.parent_path(), ec);
    fs::remove_all(root, ec);
  }
  fs::path root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch kScratch;
  if (size == 0) return 0;
  // The first byte places the file: here, in the system directory, or both.
  const int place = data[0] % 3;
  const std::string config(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  fs::remove(kScratch.root / "work" / "MORVACFG.DAT", ec);
  fs::remove(kScratch.root / "sys" / "MORVACFG.DAT", ec);
  if (place != 1) std::ofstream(kScratch.root / "work" / "MORVACFG.DAT", std::ios::binary) << config;
  if (place != 0) std::ofstream(kScratch.root / "sys" / "MORVACFG.DAT", std::ios::binary) << config;

  char program[] = "drovane";
  char pack[] = "-P";
  char help[] = "-?";
  char* argv[] = {program, pack, help, nullptr};
  drovane::CaptureOutput(true);
  drovane::RunContext run;
  run.system = &drovane::fixture::Host();
  const int code = drovane::RunDrovane(run, 3, argv);
  const std::string out = drovane::TakeCapturedOutput();
  drovane::CaptureOutput(false);
  if (code != 0 && code != 1) Broken("exit code " + std::to_string(code) + "\n" + out);
  const std::string& path = run.settings.msg_path;
  if (!path.empty() && path.back() != '/' && path.back() != '\\' && path.back() != ':') Broken("MsgPath " + path);
  return 0;
}
