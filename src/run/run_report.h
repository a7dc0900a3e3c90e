// The figures of a run that its JSON document gives (drovane --json): the
// phases that show them as lines record them here as well, so that the
// document and the classic lines cannot disagree.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "base/records.h"

namespace drovane {

// What the pack's scan counted, as its totals and the board report show
// it: kept_per_board[b - 1] for board b, dropped_per_board[b] for board b
// and dropped_per_board[kBoardCount + 1] for the headers of invalid boards.
struct ScanFigures {
  std::int64_t headers = 0;
  std::int64_t dropped = 0;
  std::int64_t kept = 0;
  std::array<std::int32_t, kBoardCount> kept_per_board{};
  std::array<std::uint32_t, kBoardCount + 2> dropped_per_board{};
};

// How a run failed: its error number and the file it names (empty when
// none), or the exit code and words of a run refused without one.
struct ReportedError {
  int code = 0;
  std::string file;
  std::string message;
};

struct RunReport {
  // The message base directory, once start-up has found it.
  std::optional<std::string> base;
  // The bytes of the base's files when the job began, from which the
  // document counts what the run freed.
  std::optional<std::int64_t> base_bytes_before;
  // The pack's mode, once the job has chosen it.
  std::optional<bool> in_place;
  // The last scan of the run: the job's own, which comes after the finish
  // of any interrupted pack.
  std::optional<ScanFigures> scan;
  // Why the run failed.
  std::optional<ReportedError> error;
};

}  // namespace drovane
