#include "driver/exit_handler.h"

#include <string>

#include "base/records.h"
#include "platform/error_numbers.h"
#include "platform/system.h"
#include "run/console.h"
#include "run/error_texts.h"
#include "run/module_numbers.h"
#include "run/run_log.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kExitHandler;

std::string LocationText(Location where) { return FourHexDigits(where.module) + ":" + FourHexDigits(where.line); }

// Appends the report to error.log in `directory`; every step is checked.
void WriteErrorLog(platform::OperatingSystem& system, const std::string& directory, int code,
                   const std::string& location) {
  platform::TextFile file;
  const std::string path = directory + names::kErrorLog;
  int e = file.OpenAppend(system, path);
  if (e == err::kFileNotFound) e = file.Create(system, path);
  Check(e, HERE, path);
  Check(file.Write("\r\n"), HERE, path);
  Check(file.Write(RunHeaderLine()), HERE, path);
  OutLine();
  const platform::DateTime now = system.Now();
  const std::string stamp = "> " + TwoDigits(static_cast<std::uint16_t>(now.hour)) + ":" +
                            TwoDigits(static_cast<std::uint16_t>(now.minute)) + ":" +
                            TwoDigits(static_cast<std::uint16_t>(now.second)) + "  ";
  const std::string lines[] = {
      std::string(kBullet) + "ERROR DETECTED!",
      std::string(kBullet) + "ERROR NUMBER   :" + std::to_string(code),
      std::string(kBullet) + LabelledErrorMessage(static_cast<std::int16_t>(code)),
      std::string(kBullet) + "LOCATION       :" + location,
  };
  for (const auto& line : lines) Check(file.Write(stamp + line + "\r\n"), HERE, path);
  Check(file.Close(), HERE, path);
  Status("ERROR.LOG CREATED");
}

}  // namespace

int ReportFailure(const RunContext& run, const RunFailure& failure) {
  const RunSettings& settings = run.settings;
  const int code = failure.Code();
  const std::string location = LocationText(failure.Where());
  Diagnostic(FailureDiagnostic(failure.CodeWithCause(), failure.File()));
  OutLine("\a");
  OutLine();
  Status("ERROR DETECTED!");
  Status("ERROR NUMBER   :" + std::to_string(code));
  Status(LabelledErrorMessage(static_cast<std::int16_t>(code)));
  Status("LOCATION       :" + location);
  Status("Cfgpath        :" + settings.cfg_path);
  Status("Msgpath        :" + settings.msg_path);
  Status("Syspath        :" + settings.sys_path);
  int exit_code = code;
  // A failure before the log was opened, or of its opening, goes where a
  // run without the log puts it, rather than nowhere. The lines the log
  // still holds go out ahead of the failure's own when it is closed.
  if (run.log.IsOpen()) {
    run.log.Write(std::string(kBullet) + "ERROR DETECTED!");
    run.log.Write(std::string(kBullet) + "ERROR NUMBER   :", code);
    run.log.Write(std::string(kBullet) + "LOCATION       :" + location);
  } else {
    try {
      WriteErrorLog(run.Os(), settings.log_dir, code, location);
    } catch (const RunFailure& second) {
      // The rest of the report is lost; the run ends with the new failure,
      // which standard error names too.
      Diagnostic(FailureDiagnostic(second.CodeWithCause(), second.File()));
      exit_code = second.Code();
    }
  }
  return exit_code;
}

}  // namespace drovane
