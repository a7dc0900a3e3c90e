// The power-cut record on Windows records nothing: the POSIX record needs
// hard links and the replacement of files under open handles, so a power
// cut is refused here (ParseFaultPlan) and a crash is a kill.
#include "support/faulty_system.h"
#include "support/power_cut_record.h"

namespace drovane::fixture {

bool PowerCutsSimulated() { return false; }

void PowerCutRecord::Write(const std::string&) {}
void PowerCutRecord::Create(const std::string&) {}
void PowerCutRecord::Delete(const std::string&) {}
void PowerCutRecord::Rename(const std::string&, const std::string&) {}
void PowerCutRecord::Link(const std::string&, const std::string&) {}
void PowerCutRecord::Sync(const std::string&) {}
void PowerCutRecord::SyncDirectory(const std::string&) {}
void PowerCutRecord::Restore(bool) const {}
void PowerCutRecord::Save(const std::string&) const {}
void PowerCutRecord::Keep(const std::string&) {}
void PowerCutRecord::DropKept() const {}
std::string PowerCutRecord::Touch(const std::string& name) { return name; }

}  // namespace drovane::fixture
