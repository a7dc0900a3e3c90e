// The JSON document of a run (--json), written instead of the lines on
// standard output: what the run did, its exit code, the pack's mode, its
// totals and board report, and the bytes it freed, in the shape of every
// JSON document of the programs (run/json_writer.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "run/run_context.h"

namespace drovane {

// The words of `result` in the document.
inline constexpr char kResultPacked[] = "packed";
inline constexpr char kResultNothingToPack[] = "nothing to pack";
inline constexpr char kResultDryRun[] = "dry run";
inline constexpr char kResultIndexed[] = "indexed";
inline constexpr char kResultStopped[] = "stopped";
inline constexpr char kResultFailed[] = "failed";

// Whether the run ends with a document: --json with a job to do (-P or
// -I), not a help screen or the version.
bool WritesDocument(const RunSettings& settings);

// The bytes of the seven files of the base, or nothing when one of them
// cannot be measured.
std::optional<std::int64_t> BaseBytes(const RunContext& run);

// The document of a run that ended so.
std::string RunDocument(const RunContext& run, std::string_view result, int exit_code);

}  // namespace drovane
