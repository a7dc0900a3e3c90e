// The system side of the fault points (fault_injection_posix.cc,
// fault_injection_win32.cc), for fault_injection.cc alone.
#pragma once

#include <string>

namespace drovane::platform {

// Whether this system can simulate what a power cut loses (the crash modes
// but kill). Where it cannot, ParseFaultPlan refuses those modes rather
// than crash without the loss.
bool TracksDurability();
// The record of what a power cut would leave (fault_injection.h, the Note
// hooks): names as the layer hands them over.
void DurabilityClear();
void DurabilityWrite(const std::string& name);
void DurabilityCreate(const std::string& name);
void DurabilityDelete(const std::string& name);
void DurabilityRename(const std::string& from, const std::string& to);
void DurabilityLink(const std::string& from, const std::string& to);
void DurabilitySync(const std::string& name);
void DurabilitySyncDirectory(const std::string& dir);
// Puts every touched name back to what a power cut would have left.
void DurabilityRestore(bool lose_directory_changes);
// Writes those images, and their MANIFEST, into `dir`.
void DurabilitySave(const std::string& dir);

bool IsDirectoryPath(const std::string& path);
// Ends the process at once, with no exit handler run.
[[noreturn]] void EndProcess(int code);
// Creates `marker` and waits until it is removed (a minute at most).
void PauseOn(const std::string& marker);
void OpenTrace(const char* path);
void WriteTrace(const std::string& line);

}  // namespace drovane::platform
