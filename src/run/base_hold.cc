#include "run/base_hold.h"

#include "platform/error_numbers.h"
#include "run/console.h"

namespace drovane {

// A hold fails at the place of the job that takes it, so this file raises
// no failure of its own place (its module number stays reserved to it).

void BaseHold::Take(const char* name, Location where) {
  const std::string path = run_.MsgFile(name);
  platform::FileIdentity now;
  Check(run_.Os().IdentifyFile(path, &now), where, path);
  if (now.is_link) {
    Status(std::string(name) + " is a symbolic link: not packed");
    RaiseFailure(err::kSymbolicLink, where, path);
  }
  platform::FileHold hold;
  Check(hold.Take(run_.Os(), path), where, path);
  holds_.emplace_back(name, std::move(hold));
}

const platform::FileIdentity& BaseHold::Seen(const std::string& name) const {
  static const platform::FileIdentity kMissing{};
  for (const auto& [held, hold] : holds_) {
    if (held == name) return hold.Seen();
  }
  return kMissing;
}

std::string BaseHold::FirstChanged() const {
  for (const auto& [name, hold] : holds_) {
    platform::FileIdentity now;
    if (run_.Os().IdentifyFile(hold.Path(), &now) != 0 || !now.Unchanged(hold.Seen())) return name;
  }
  return {};
}

}  // namespace drovane
