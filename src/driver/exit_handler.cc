#include "driver/exit_handler.h"

#include <string>

#include "base/records.h"
#include "driver/console.h"
#include "driver/run_log.h"
#include "driver/settings.h"
#include "driver/version.h"
#include "platform/system.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = 0x0203;

const char* KnownMessage(int code) {
  switch (code) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 6: return "Bad file handle";
    case 12: return "Bad file access code";
    case 15: return "Bad drive number";
    case 16: return "Can't remove current dir";
    case 17: return "Can't rename across drives";
    case 100: return "Disk read error";
    case 101: return "Disk write error";
    case 102: return "File not assigned";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 106: return "Bad numeric format";
    case 150: return "Disk is write-protected";
    case 151: return "Unknown diskette unit";
    case 152: return "Drive not ready";
    case 153: return "Unknown command";
    case 154: return "CRC error in data";
    case 155: return "Bad drive request structure length";
    case 156: return "Disk seek error";
    case 157: return "Unknown diskette type";
    case 158: return "Sector not found";
    case 159: return "Printer out of paper";
    case 160: return "Device write fault";
    case 161: return "Device read fault";
    case 162: return "Share violation";
    case 200: return "Division by zero";
    case 201: return "Range check";
    case 202: return "Stack overflow";
    case 203: return "Heap overflow (Not enough memory to run)";
    case 204: return "Bad pointer operation";
    case 205: return "Floating point overflow";
    case 206: return "Floating point underflow";
    case 207: return "Bad floating point operation";
    default: return nullptr;
  }
}

const char* ClassLabel(int code) {
  if (code >= 1 && code <= 99) return "DOS ERROR      :";
  if (code >= 100 && code <= 149) return "I/O ERROR      :";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR :";
  if (code >= 200 && code <= 249) return "FATAL ERROR    :";
  return "UNKNOWN ERROR  :";
}

std::string LocationText(Location where) { return Itoh(where.module) + ":" + Itoh(where.line); }

// Appends the report to error.log; every step is checked.
void WriteErrorLog(int code, const std::string& location) {
  platform::TextFile file;
  const std::string path = names::kErrorLog;
  if (file.OpenAppend(path) != 0) Check(file.Create(path), HERE);
  Check(file.Write("\r\n"), HERE);
  Check(file.Write(std::string("-------------------  ") + kBullet + "Drovane " + kVersion + "\r\n"), HERE);
  OutLine();
  const platform::DateTime now = platform::Now();
  const std::string stamp = "> " + Leadingzero(static_cast<std::uint16_t>(now.hour)) + ":" +
                            Leadingzero(static_cast<std::uint16_t>(now.minute)) + ":" +
                            Leadingzero(static_cast<std::uint16_t>(now.second)) + "  ";
  const std::string lines[] = {
      std::string(kBullet) + "ERROR DETECTED!",
      std::string(kBullet) + "ERROR NUMBER   :" + std::to_string(code),
      std::string(kBullet) + Error_message(static_cast<std::int16_t>(code)),
      std::string(kBullet) + "LOCATION       :" + location,
  };
  for (const auto& line : lines) Check(file.Write(stamp + line + "\r\n"), HERE);
  Check(file.Close(), HERE);
  Status("ERROR.LOG CREATED");
}

}  // namespace

std::string Error_message(std::int16_t Code) {
  const char* known = KnownMessage(Code);
  return std::string(ClassLabel(Code)) + (known != nullptr ? std::string(known) : std::to_string(Code));
}

std::string Itoh(std::uint16_t W) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[W & 0x0F];
    W = static_cast<std::uint16_t>(W >> 4);
  }
  return out;
}

int Error_handler(const RunFailure& failure) {
  const int code = failure.Code();
  const std::string location = LocationText(failure.Where());
  OutLine("\a");
  OutLine();
  Status("ERROR DETECTED!");
  Status("ERROR NUMBER   :" + std::to_string(code));
  Status(Error_message(static_cast<std::int16_t>(code)));
  Status("LOCATION       :" + location);
  Status("Cfgpath        :" + Settings.CfgPath);
  Status("Msgpath        :" + Settings.MsgPath);
  Status("Syspath        :" + Settings.Syspath);
  int exit_code = code;
  if (Settings.Log) {
    Updatelog(std::string(kBullet) + "ERROR DETECTED!");
    Updatelog(std::string(kBullet) + "ERROR NUMBER   :", code);
    Updatelog(std::string(kBullet) + "LOCATION       :" + location);
    CloseLog();
  } else {
    try {
      WriteErrorLog(code, location);
    } catch (const RunFailure& second) {
      // The rest of the report is lost; the run ends with the new failure.
      exit_code = second.Code();
    }
  }
  FlushOut();
  return exit_code;
}

}  // namespace drovane
