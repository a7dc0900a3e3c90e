#include "driver/startup.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>

#include "base/records.h"
#include "driver/exit_handler.h"
#include "driver/jobs.h"
#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/version.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kStartup;
constexpr std::int64_t kMinimumFreeSpace = 20 * 1024;

bool EndsInSeparatorOrColon(const std::string& path) {
  if (path.empty()) return false;
  const char last = path.back();
  return last == '\\' || last == '/' || last == ':';
}

// Appends the separator the path already uses, unless it ends in one or in
// a drive colon.
void TerminateDirectory(std::string& path) {
  if (!path.empty() && !EndsInSeparatorOrColon(path)) path += platform::SeparatorFor(path);
}

void Show_switches() {
  ScreenClearAll();
  OutLine(std::string("DROVANE ") + kVersion + " COMMAND SWITCHES:");
  OutLine();
  OutLine("-p........Tells Drovane to pack the message base.");
  OutLine("          (Can be used with -r,-c,-w,-log,-del)");
  OutLine("-r........Tells Drovane to renumber messages during pack.");
  OutLine("          If -r is not used, drovane will AUTO renumber after");
  OutLine("          the highest msg number is > than " + std::to_string(RenumThresh));
  OutLine("-del......Purges messages using MsgCfg.Dat");
  OutLine("-c........Cleans the \"RE: \", \"(r)\", \"Re: \" out of subjects.");
  OutLine("-w........Write in place mode.");
  OutLine("-log......Writes To Drovane.Log");
  OutLine("-I........Re-Builds Index Files.");
  OutLine();
  OutLine("Please read Drovane.doc for more info.");
  EndRun(0);
}

void Banner() {
  ScreenClearAll();
  OutLine(std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion);
  OutLine();
}

void FindSystemDirectory(RunSettings& settings) {
  std::string sys = platform::GetEnv("MORVA").value_or("");
  if (!sys.empty() && (sys.back() == '\\' || sys.back() == '/')) sys.pop_back();
  TerminateDirectory(sys);
  settings.Syspath = sys;
}

// Reads MsgPath from the first record of MORVACFG.DAT, in the current
// directory or else in the system directory.
void ReadConfiguration(RunSettings& settings) {
  CheckedFile cfg;
  settings.CfgPath.clear();
  int Err = cfg.TryOpenExisting(settings.CfgPath + names::kMorvaCfg, 1);
  if (Err != 0) {
    settings.CfgPath = settings.Syspath;
    Err = cfg.TryOpenExisting(settings.CfgPath + names::kMorvaCfg, 1);
  }
  Check(Err, HERE);
  // A file shorter than one record gives what it holds; the rest stays zero.
  ConfigRecord Config1{};
  cfg.Read(&Config1, kConfigSize, HERE);
  settings.MsgPath = std::string(Config1.MsgPath.View());
  cfg.Close(HERE);
}

void CheckFreeSpace(const RunSettings& settings) {
  if (platform::FreeSpace(settings.MsgPath) < kMinimumFreeSpace) {
    Status("Drive has less than 20 K free");
    Status("Aborting Error Level 1");
    EndRun(1);
  }
}

void ReadSwitches(RunSettings& settings, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg(argv[i]);
    std::transform(arg.begin(), arg.end(), arg.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (arg == "-?") settings.Show_switch = true;
    if (arg == "-R") settings.ReNumber = true;
    if (arg == "-DEL") settings.Purge = true;
    if (arg == "-W") settings.Writeinplacemode = true;
    if (arg == "-C") settings.Clean = true;
    if (arg == "-LOG") settings.Log = true;
    if (arg == "-DRY" || arg == "--DRY-RUN") settings.DryRun = true;
    if (arg == "-I") settings.Redoindex = true;
    if (arg == "-P") settings.Pack = true;
  }
}

int Run(RunContext& run, int argc, char** argv) {
  RunSettings& settings = run.settings;
  platform::OpenScreen();
  if (argc <= 1) Show_switches();
  Banner();
  FindSystemDirectory(settings);
  ReadConfiguration(settings);
  TerminateDirectory(settings.MsgPath);
  CheckFreeSpace(settings);
  ReadSwitches(settings, argc, argv);
  if (!settings.Pack && !settings.Redoindex) Show_switches();
  if (settings.Show_switch) Show_switches();
  if (settings.Log) run.log.Open();
  if (settings.Redoindex) return Reindex_job(run);
  return Pack_job(run);
}

}  // namespace

int RunDrovane(RunContext& run, int argc, char** argv) {
  run.log.StartClock();
  int exit_code = 0;
  try {
    try {
      exit_code = Run(run, argc, argv);
    } catch (const std::bad_alloc&) {
      RaiseFailure(err::kOutOfMemory, Location{kModule, 0});
    }
  } catch (const RunEnd& end) {
    exit_code = end.ExitCode();
  } catch (const RunFailure& failure) {
    exit_code = Error_handler(run, failure);
  }
  run.log.Close();
  platform::CloseScreen();
  return exit_code;
}

}  // namespace drovane
