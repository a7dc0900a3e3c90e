#include "check/base_location.h"

#include <cstdint>

#include "base/records.h"
#include "platform/names.h"
#include "platform/record_file.h"

namespace drovane::check {

namespace {

std::string SystemDirectory(platform::OperatingSystem& system) {
  std::string sys = system.GetEnv("MORVA").value_or("");
  if (!sys.empty() && (sys.back() == '\\' || sys.back() == '/')) sys.pop_back();
  return AsDirectory(sys);
}

// MsgPath from the first record of MORVACFG.DAT; a file shorter than one
// record gives what it holds, as drovane reads it.
std::string MsgPathFromConfiguration(platform::OperatingSystem& system, const std::string& sys_path) {
  platform::RecordFile cfg;
  std::string path = names::kMorvaCfg;
  int e = cfg.OpenForReading(system, path, 1);
  if (e != 0) {
    path = sys_path + names::kMorvaCfg;
    e = cfg.OpenForReading(system, path, 1);
  }
  if (e != 0) throw ReadFailure{e, path};
  ConfigRecord config{};
  std::int64_t got = 0;
  if (const int r = cfg.Read(&config, kConfigSize, &got)) throw ReadFailure{r, path};
  cfg.Close();
  return std::string(config.MsgPath.View());
}

}  // namespace

std::string AsDirectory(std::string path) {
  // A separator added to an empty path would turn the current directory into the root.
  if (path.empty()) return path;
  const char last = path.back();
  if (last == '\\' || last == '/' || last == ':') return path;
  path += platform::SeparatorFor(path);
  return path;
}

BaseLocation LocateBase(platform::OperatingSystem& system, const std::optional<std::string>& dir) {
  BaseLocation where;
  where.system = &system;
  where.sys_path = SystemDirectory(system);
  if (dir) {
    where.msg_path = AsDirectory(*dir);
    return where;
  }
  // As drovane has it: MORVACFG.DAT is read all the same, and a copy of the
  // base named by MORVA_MSGPATH stands in for its MsgPath.
  std::string msg_path = MsgPathFromConfiguration(system, where.sys_path);
  const std::string copy = system.GetEnv("MORVA_MSGPATH").value_or("");
  if (!copy.empty()) msg_path = copy;
  where.msg_path = AsDirectory(msg_path);
  return where;
}

}  // namespace drovane::check
