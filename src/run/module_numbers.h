// The module number of every source file that raises failures: the first
// half of the place "MMMM:LLLL" that an error report shows (failure.h).
//
// The numbers are what sysops quote and the tests read, so a number never
// changes and is never given to a second file. A new file takes the number
// after the highest of its layer's range (0x02NN for the services every
// phase uses and for the jobs, 0x03NN for the scan, 0x04NN for the
// rebuild, 0x05NN for the companion programs), adds it here and names it in its kModule.
#pragma once

#include <cstdint>

namespace drovane::module {

// Services and jobs.
inline constexpr std::uint16_t kStartup = 0x0201;      // driver/startup.cc
inline constexpr std::uint16_t kExitHandler = 0x0203;  // driver/exit_handler.cc
inline constexpr std::uint16_t kPackJob = 0x0204;      // driver/pack_job.cc
inline constexpr std::uint16_t kRunLog = 0x0206;       // run/run_log.cc
inline constexpr std::uint16_t kBaseHold = 0x0207;     // run/base_hold.cc (raises at its callers' places)
inline constexpr std::uint16_t kReindexJob = 0x0208;   // driver/reindex_job.cc

// The scan.
inline constexpr std::uint16_t kHeaderScan = 0x0301;     // scan/header_scan.cc
inline constexpr std::uint16_t kPurgeRules = 0x0302;     // scan/purge_rules.cc
inline constexpr std::uint16_t kSurvivorTable = 0x0304;  // scan/survivor_table.cc

// The rebuild.
inline constexpr std::uint16_t kTextRebuild = 0x0401;         // rebuild/text_rebuild.cc
inline constexpr std::uint16_t kTextRebuildInPlace = 0x0402;  // rebuild/text_rebuild_in_place.cc
inline constexpr std::uint16_t kHeaderRebuild = 0x0403;       // rebuild/header_rebuild.cc
inline constexpr std::uint16_t kLastReadUpdate = 0x0405;      // rebuild/lastread_update.cc
inline constexpr std::uint16_t kReplacement = 0x0406;         // rebuild/replacement.cc
inline constexpr std::uint16_t kIndexRebuild = 0x0407;        // rebuild/index_rebuild.cc
inline constexpr std::uint16_t kJournal = 0x0408;             // rebuild/journal.cc
inline constexpr std::uint16_t kInPlaceProgress = 0x0409;     // rebuild/in_place_progress.cc
inline constexpr std::uint16_t kInPlaceBase = 0x040A;         // rebuild/in_place_base.cc
inline constexpr std::uint16_t kInPlaceCheck = 0x040B;        // rebuild/in_place_check.cc
inline constexpr std::uint16_t kInPlaceResume = 0x040C;       // rebuild/in_place_resume.cc
inline constexpr std::uint16_t kBackup = 0x040D;              // rebuild/backup.cc
inline constexpr std::uint16_t kRestoreRecord = 0x040E;       // rebuild/restore_record.cc
// Numbered among the jobs, where the pack's sequence began: a number never
// changes.
inline constexpr std::uint16_t kPackInPlace = 0x0209;  // rebuild/in_place_pack.cc

// The companion programs (0x05NN).
inline constexpr std::uint16_t kRestoreProgram = 0x0501;  // tools/restore/restore_program.cc

}  // namespace drovane::module
