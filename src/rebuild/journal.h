// The replacement journal DROVANE.JNL: the renames a normal pack still has
// to do, kept in msg_path while it puts the new files in place.
//
// The journal is made durable before the first rename, so a journal that is
// whole means the new files are complete on disk and every listed rename is
// to be done; a journal cut short means no rename was started.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/run_context.h"

namespace drovane {

// One rename, both names inside msg_path, and what the two files were when
// the journal was written, so that finishing it later can tell whether
// anybody changed them since, and whether the base it finds is still the one
// the journal was made for. A file is known by its size and a digest of its
// bytes, not by its inode or its time: a base restored from a copy keeps
// both sizes and times, and must not be taken for the one that was packed.
struct RenamePair {
  std::string from;
  std::string to;
  // False in a journal of the first version, which records no identities.
  bool identified = false;
  // False in a journal of the second version, which records no digest of
  // the new copy and digests only the user files.
  bool digested = false;
  std::int64_t to_size = -1;  // bytes; -1: `to` did not exist
  std::int64_t to_mtime_ns = 0;
  std::uint64_t to_digest = 0;  // of the bytes of `to`
  std::int64_t from_size = 0;
  std::uint64_t from_digest = 0;  // of the bytes of `from`
};

// The step a -BAK pack adds after its renames: the new kept base, built
// beside the old one, takes its place. The new one is known by its
// manifest's size and digest.
struct BackupSwap {
  std::int64_t manifest_bytes = 0;
  std::uint64_t manifest_digest = 0;
  bool operator==(const BackupSwap&) const = default;
};

struct Journal {
  enum class State {
    kNone,            // no journal in msg_path
    kUnfinished,      // its writing was cut short: no rename was started
    kDamaged,         // whole, but holds something other than rename pairs
    kUnknownVersion,  // whole, of a version this program does not know
    kComplete,
  };
  State state = State::kNone;
  std::vector<RenamePair> renames;
  std::string version;  // as its heading gives it (kUnknownVersion)
  std::optional<BackupSwap> backup;
};

// The journal text for `renames`: a heading line, one line per rename and a
// closing line, each ended by CR LF. A rename line is "FROM TO TO_SIZE
// TO_MTIME TO_DIGEST FROM_SIZE FROM_DIGEST" in decimal; when not every pair
// carries its digests the journal is of the first version, names only. A
// journal with a swap of the kept base is of the fourth version, which adds
// the line "BACKUP MANIFEST_BYTES MANIFEST_DIGEST" after the renames; one
// without is written as the third, which the program before reads too.
std::string JournalText(const std::vector<RenamePair>& renames, const std::optional<BackupSwap>& backup = std::nullopt);
// Reads a journal text back.
Journal ParseJournal(const std::string& text);

// Writes the journal to msg_path and makes it and its directory entry
// durable.
void WriteJournal(const RunContext& run, const std::vector<RenamePair>& renames,
                  const std::optional<BackupSwap>& backup = std::nullopt);
// Reads the journal of msg_path, if there is one.
Journal ReadJournal(const RunContext& run);
// Deletes the journal and makes the deletion durable.
void DeleteJournal(const RunContext& run);

}  // namespace drovane
