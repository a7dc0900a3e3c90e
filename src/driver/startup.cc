#include "driver/startup.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <string_view>

#include "base/records.h"
#include "driver/exit_handler.h"
#include "driver/jobs.h"
#include "driver/run_document.h"
#include "platform/error_numbers.h"
#include "platform/names.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/error_texts.h"
#include "run/failure.h"
#include "run/module_numbers.h"
#include "run/run_log.h"
#include "run/stop_request.h"
#include "run/version.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kStartup;
constexpr std::int64_t kMinimumFreeSpace = 20 * 1024;
// The exit code of a command line refused as it stands, as usage errors
// have it.
constexpr int kUsageExit = 64;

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

JobEnd ShowHelp() {
  ScreenClearAll();
  OutLine(std::string("DROVANE ") + kVersion + " COMMAND SWITCHES:");
  OutLine();
  OutLine("-p........Tells Drovane to pack the message base.");
  OutLine("          (Can be used with -r,-c,-w,-log,-del)");
  OutLine("-r........Tells Drovane to renumber messages during pack.");
  OutLine("          If -r is not used, drovane will AUTO renumber after");
  OutLine("          the highest msg number is > than " + std::to_string(kAutoRenumberAbove));
  OutLine("-del......Purges messages using MsgCfg.Dat");
  OutLine("-c........Cleans the \"RE: \", \"(r)\", \"Re: \" out of subjects.");
  OutLine("-w........Write in place mode.");
  OutLine("-log......Writes To Drovane.Log");
  OutLine("-dry......Dry run: shows what -p would do, changes nothing.");
  OutLine("          (Also --dry-run)");
  OutLine("-I........Re-Builds Index Files.");
  OutLine("-?........Shows this screen (also -h, --help).");
  OutLine("--version.Shows the version and nothing else.");
  OutLine();
  OutLine("Please read Drovane.doc for more info.");
  return {0, {}, false};
}

void Banner() {
  ScreenClearAll();
  OutLine(std::string("DROVANE;  MorvaBBS Message Database Packer, Version ") + kVersion);
  OutLine();
}

void FindSystemDirectory(platform::OperatingSystem& system, RunSettings& settings) {
  std::string sys = system.GetEnv("MORVA").value_or("");
  if (!sys.empty() && (sys.back() == '\\' || sys.back() == '/')) sys.pop_back();
  TerminateDirectory(sys);
  settings.sys_path = sys;
}

// The log and error.log go where MORVA_LOG says (LogFileFromEnvironment).
void FindLogFile(platform::OperatingSystem& system, RunSettings& settings) {
  const std::string chosen = LogFileFromEnvironment(system);
  if (chosen.empty()) return;
  settings.log_file = chosen;
  const std::size_t last = settings.log_file.find_last_of("\\/:");
  settings.log_dir = last == std::string::npos ? "" : settings.log_file.substr(0, last + 1);
}

// Reads MsgPath from the first record of MORVACFG.DAT, in the current
// directory or else in the system directory.
void ReadConfiguration(platform::OperatingSystem& system, RunSettings& settings) {
  CheckedFile cfg;
  settings.cfg_path.clear();
  int open_error = cfg.TryOpenExisting(system, settings.cfg_path + names::kMorvaCfg, 1);
  if (open_error != 0) {
    settings.cfg_path = settings.sys_path;
    open_error = cfg.TryOpenExisting(system, settings.cfg_path + names::kMorvaCfg, 1);
  }
  Check(open_error, HERE, settings.cfg_path + names::kMorvaCfg);
  // A file shorter than one record gives what it holds; the rest stays zero.
  ConfigRecord config{};
  cfg.Read(&config, kConfigSize, HERE);
  settings.msg_path = std::string(config.MsgPath.View());
  cfg.Close(HERE);
  // A copy of the base to try a pack on stands in for the configured one.
  const std::string copy = system.GetEnv("MORVA_MSGPATH").value_or("");
  if (!copy.empty()) settings.msg_path = copy;
}

// False when the drive is too full to run on, which the screen says.
bool CheckFreeSpace(platform::OperatingSystem& system, const RunSettings& settings) {
  if (system.FreeSpace(settings.msg_path) >= kMinimumFreeSpace) return true;
  // The classic lines say the same for a drive that is not there at all;
  // standard error tells the two apart.
  if (const auto drive = platform::UndefinedDrive(settings.msg_path)) {
    const std::string letter(1, *drive);
    Diagnostic("drive " + letter + ": is not defined: set MORVA_DRIVE_" + letter + " to its directory");
  } else {
    Diagnostic("the message base drive has less than 20 K free");
  }
  Status("Drive has less than 20 K free");
  Status("Aborting Error Level 1");
  return false;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// The switches, as whole arguments in upper case, and the setting each
// turns on.
struct Switch {
  const char* spelling;
  bool RunSettings::*setting;  // none for --version, answered before anything else
};

constexpr Switch kSwitches[] = {
    {"-?", &RunSettings::show_help},      {"-H", &RunSettings::show_help},
    {"--HELP", &RunSettings::show_help},  {"--VERSION", nullptr},
    {"-R", &RunSettings::renumber},       {"-DEL", &RunSettings::purge},
    {"-W", &RunSettings::write_in_place}, {"-C", &RunSettings::clean},
    {"-LOG", &RunSettings::log},          {"-DRY", &RunSettings::dry_run},
    {"--DRY-RUN", &RunSettings::dry_run}, {"-I", &RunSettings::reindex},
    {"-P", &RunSettings::pack},           {"-BAK", &RunSettings::keep_backup},
    {"--JSON", &RunSettings::json},
};

const Switch* FindSwitch(std::string_view upper) {
  for (const Switch& known : kSwitches) {
    if (upper == known.spelling) return &known;
  }
  return nullptr;
}

bool LooksLikeSwitch(std::string_view arg) { return !arg.empty() && (arg.front() == '-' || arg.front() == '/'); }

// Sets what the switches turn on and returns the first argument that looks
// like a switch and is none (empty when there is none). Any other argument
// is ignored, as it always was.
std::string ReadSwitches(RunSettings& settings, int argc, char** argv) {
  std::string unknown;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const Switch* known = FindSwitch(UpperCase(arg));
    if (known == nullptr) {
      if (unknown.empty() && LooksLikeSwitch(arg)) unknown = arg;
    } else if (known->setting != nullptr) {
      settings.*(known->setting) = true;
    }
  }
  return unknown;
}

// Without a job an unknown switch is only named, in case it is a mistyped
// one; with -P or -I it may be a mistyped -DRY, so the job must not run.
void NameUnknownSwitches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (FindSwitch(UpperCase(arg)) == nullptr && LooksLikeSwitch(arg)) {
      Diagnostic("unknown argument " + std::string(arg) + ": ignored");
    }
  }
}

bool AskedForVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (UpperCase(argv[i]) == "--VERSION") return true;
  }
  return false;
}

// One line, in the form the companion programs use, and nothing read.
JobEnd ShowVersion() {
  Out(std::string("drovane ") + kVersion + "\n");
  return {0, {}, false};
}

// An end whose output is all it does fails when standard output could not
// take it (a full disk, a closed pipe), rather than say it did.
JobEnd Written(JobEnd end) {
  if (const int e = TakeStdoutError()) {
    Diagnostic(FailureDiagnostic(e, "standard output"));
    if (end.exit_code == 0) end.exit_code = err::NumberOf(e);
  }
  return end;
}

JobEnd Run(RunContext& run, int argc, char** argv) {
  RunSettings& settings = run.settings;
  TakeStdoutError();  // a run of its own
  const std::string unknown = ReadSwitches(settings, argc, argv);
  settings.show_version = AskedForVersion(argc, argv);
  // A run that ends with a JSON document shows nothing else: no lines on
  // standard output, nothing drawn on the terminal.
  HoldBackLines(WritesDocument(settings));
  if (!WritesDocument(settings)) platform::OpenScreen();
  if (argc <= 1) return Written(ShowHelp());
  // --version is answered before anything else.
  if (settings.show_version) return Written(ShowVersion());
  const bool job = settings.pack || settings.reindex;
  if (job && !unknown.empty()) {
    // Refused before anything is read or written.
    Diagnostic("unknown switch " + unknown + ": nothing done");
    Banner();
    ShowHelp();
    return Written({kUsageExit, {}, false});
  }
  if (!job) NameUnknownSwitches(argc, argv);
  Banner();
  // Help is answered before the configuration is looked for, so that it
  // works wherever it is asked for.
  if (settings.show_help) return Written(ShowHelp());
  FindLogFile(run.Os(), settings);
  FindSystemDirectory(run.Os(), settings);
  ReadConfiguration(run.Os(), settings);
  TerminateDirectory(settings.msg_path);
  run.report.base = settings.msg_path;
  if (!CheckFreeSpace(run.Os(), settings)) {
    run.report.error = ReportedError{1, settings.msg_path, "Drive has less than 20 K free"};
    return {1, {}, false, kResultFailed};
  }
  if (!settings.pack && !settings.reindex) {
    Diagnostic("no -P or -I given: nothing done");
    return Written(ShowHelp());
  }
  if (settings.log) run.log.Open(run.Os(), settings.log_file);
  if (settings.reindex) return ReindexJob(run);
  return PackJob(run);
}

}  // namespace

int EndJob(const RunContext& run, const JobEnd& end) {
  if (!end.lines.empty()) {
    // The line a progress figure may have left open is ended first.
    OutLine();
    for (const std::string_view line : end.lines) {
      Status(line);
      run.log.Write(std::string(kBullet) + std::string(line));
    }
  }
  if (end.run_time) run.log.ReportRunTime();
  return end.exit_code;
}

int RunDrovane(RunContext& run, int argc, char** argv) {
  run.log.StartClock(run.Os());
  const ConsoleClock console_clock(run.Os());
  int exit_code = 0;
  std::string_view result;
  try {
    try {
      const JobEnd end = Run(run, argc, argv);
      result = end.result;
      exit_code = EndJob(run, end);
    } catch (const std::bad_alloc&) {
      RaiseFailure(err::kOutOfMemory, Location{kModule, 0});
    }
  } catch (const RunStopped& stop) {
    result = kResultStopped;
    exit_code = EndJob(run, {128 + stop.SignalNumber(), {stop.Line()}, true, kResultStopped});
  } catch (const RunFailure& failure) {
    result = kResultFailed;
    run.report.error = ReportedError{failure.Code(), failure.File(), ErrorText(failure.Code())};
    exit_code = ReportFailure(run, failure);
  }
  // The only close of the log: the lines it still holds go out after the
  // end's own.
  run.log.Close();
  if (WritesDocument(run.settings)) OutDocument(RunDocument(run, result, exit_code));
  HoldBackLines(false);
  // Held up to here, so that a stop cannot cut the end of the run short.
  run.Os().ReleaseStopSignals();
  platform::CloseScreen();
  return exit_code;
}

}  // namespace drovane
