// The limits the system sets on this process that a long run of writes can
// meet half-way: how many files it may have open, and how large a file it
// may write.
#pragma once

#include <cstdint>

namespace drovane::platform {

// A limit the system does not set.
inline constexpr std::int64_t kNoLimit = -1;

struct ProcessLimits {
  // Descriptors the process may have open (every one is numbered below
  // it), or kNoLimit.
  std::int64_t open_files = kNoLimit;
  // Bytes up to which a file may be written, or kNoLimit: a write that
  // would reach past it fails with "Disk write error".
  std::int64_t file_bytes = kNoLimit;
};

// The limits in force now (the soft ones, which are what a call meets).
ProcessLimits CurrentProcessLimits();

// How many more files the process can open now: the descriptor numbers
// below the open-file limit that are free, counted up to `wanted` (so the
// answer is `wanted` when there are at least that many, or no limit).
// Descriptors the process inherited count like its own.
std::int64_t FreeDescriptors(std::int64_t wanted);

}  // namespace drovane::platform
