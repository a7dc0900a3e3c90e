#include "rebuild/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "base/records.h"
#include "platform/record_file.h"
#include "run/checked_file.h"
#include "run/failure.h"
#include "run/module_numbers.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = module::kJournal;
constexpr std::string_view kHeadingStem = "DROVANE REPLACEMENT JOURNAL ";
constexpr std::string_view kHeading = "DROVANE REPLACEMENT JOURNAL 3";
// The same, with the swap of the kept base after the renames.
constexpr std::string_view kBackupHeading = "DROVANE REPLACEMENT JOURNAL 4";
constexpr std::string_view kBackupWord = "BACKUP";
// The earlier versions, still read so that an upgrade finds the journal a
// run of the program before it left: the second recorded sizes, times and
// a digest of the user files; the first recorded names only.
constexpr std::string_view kSecondHeading = "DROVANE REPLACEMENT JOURNAL 2";
// The heading of the journals that recorded no identities; still read.
constexpr std::string_view kFirstHeading = "DROVANE REPLACEMENT JOURNAL 1";
constexpr std::string_view kEnd = "END";
constexpr std::string_view kLineEnd = "\r\n";
// A journal lists a handful of renames; anything far larger is not one.
constexpr std::int64_t kMaxJournalBytes = 65536;

// A plain file name: no directory part, no blank, nothing outside msg_path.
bool IsPlainName(std::string_view name) {
  // The dot names hold none of the characters refused below, so they need their own test.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\: \t\r\n") == std::string_view::npos;
}

std::string JournalPath(const RunContext& run) { return run.MsgFile(names::kJournal); }

// Splits at every single blank. "A  B" gives three fields, the middle one empty, while a blank at
// the very end adds none. The views point into the caller's text.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const auto blank = line.find(' ');
    fields.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return fields;
}

// A decimal number, optionally negative; false for anything else.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
  // only because ptr falls short of the end. A value too large for T sets ec.
  return ec == std::errc{} && ptr == end && !text.empty();
}

// Needs six fields, which the caller has checked. On false the pair may be half filled and must be
// dropped.
bool ParseIdentities(const std::vector<std::string_view>& f, RenamePair* pair) {
  pair->identified = true;
  return ParseNumber(f[2], &pair->to_size) && ParseNumber(f[3], &pair->to_mtime_ns) &&
         ParseNumber(f[4], &pair->to_digest) && ParseNumber(f[5], &pair->from_size);
}

// A rename line of a journal of the current version: every field present.
bool ParseDigested(const std::vector<std::string_view>& f, RenamePair* pair) {
  if (f.size() != 7 || !ParseIdentities(f, pair)) return false;
  pair->digested = true;
  return ParseNumber(f[6], &pair->from_digest) && pair->to_size >= -1 && pair->from_size >= 0;
}

// A rename line of an earlier version, read as that version's program read
// it: names alone, or names and identities.
bool ParseEarlier(const std::vector<std::string_view>& f, RenamePair* pair) {
  if (f.size() == 2) return true;
  return f.size() == 6 && ParseIdentities(f, pair);
}

}  // namespace

std::string JournalText(const std::vector<RenamePair>& renames, const std::optional<BackupSwap>& backup) {
  bool digested = true;
  for (const RenamePair& r : renames) digested = digested && r.identified && r.digested;
  const bool swaps = digested && backup.has_value();
  std::string text(swaps ? kBackupHeading : digested ? kHeading : kFirstHeading);
  text += kLineEnd;
  for (const RenamePair& r : renames) {
    text += r.from + " " + r.to;
    if (digested) {
      for (const std::string& n :
           {std::to_string(r.to_size), std::to_string(r.to_mtime_ns), std::to_string(r.to_digest),
            std::to_string(r.from_size), std::to_string(r.from_digest)}) {
        text += " " + n;
      }
    }
    text += kLineEnd;
  }
  if (swaps) {
    text += std::string(kBackupWord) + " " + std::to_string(backup->manifest_bytes) + " " +
            std::to_string(backup->manifest_digest);
    text += kLineEnd;
  }
  text += kEnd;
  text += kLineEnd;
  return text;
}

Journal ParseJournal(const std::string& text) {
  Journal journal;
  const std::string closing = std::string(kLineEnd) + std::string(kEnd) + std::string(kLineEnd);
  const std::string_view all(text);
  if (all.size() < closing.size() || all.substr(all.size() - closing.size()) != closing) {
    journal.state = Journal::State::kUnfinished;
    return journal;
  }
  journal.state = Journal::State::kDamaged;
  std::string_view body = all.substr(0, all.size() - closing.size() + kLineEnd.size());
  bool heading = true;
  bool current = false;
  bool swaps = false;
  while (!body.empty()) {
    const auto end = body.find(kLineEnd);
    if (end == std::string_view::npos) return journal;
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end + kLineEnd.size());
    if (heading) {
      swaps = line == kBackupHeading;
      current = line == kHeading || swaps;
      if (!current && line != kSecondHeading && line != kFirstHeading) {
        // Another version's journal is told apart from a damaged one, so
        // that the sysop learns which program it needs.
        const std::string_view version = line.substr(std::min(line.size(), kHeadingStem.size()));
        if (line.substr(0, kHeadingStem.size()) == kHeadingStem && !version.empty() &&
            version.find_first_not_of("0123456789") == std::string_view::npos) {
          journal.state = Journal::State::kUnknownVersion;
          journal.version = std::string(version);
        }
        return journal;
      }
      heading = false;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    if (swaps && !f.empty() && f[0] == kBackupWord) {
      // One swap, after every rename.
      BackupSwap swap;
      if (journal.backup || f.size() != 3 || !ParseNumber(f[1], &swap.manifest_bytes) ||
          !ParseNumber(f[2], &swap.manifest_digest) || swap.manifest_bytes <= 0) {
        return journal;
      }
      journal.backup = swap;
      continue;
    }
    if (journal.backup) return journal;
    if (f.size() < 2 || !IsPlainName(f[0]) || !IsPlainName(f[1])) return journal;
    RenamePair pair{std::string(f[0]), std::string(f[1])};
    if (!(current ? ParseDigested(f, &pair) : ParseEarlier(f, &pair))) return journal;
    journal.renames.push_back(pair);
  }
  if (heading || (swaps && !journal.backup)) return journal;
  journal.state = Journal::State::kComplete;
  return journal;
}

void WriteJournal(const RunContext& run, const std::vector<RenamePair>& renames,
                  const std::optional<BackupSwap>& backup) {
  const std::string text = JournalText(renames, backup);
  CheckedFile file;
  file.Create(run.Os(), JournalPath(run), 1, HERE);
  file.Write(text.data(), static_cast<std::int64_t>(text.size()), HERE);
  file.Sync(HERE);
  file.Close(HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

Journal ReadJournal(const RunContext& run) {
  const std::string path = JournalPath(run);
  if (!run.Os().FileExists(path)) return Journal{};
  CheckedFile file;
  file.OpenExisting(run.Os(), path, 1, HERE);
  const std::int64_t bytes = file.Length(HERE);
  if (bytes > kMaxJournalBytes) {
    file.Close(HERE);
    return Journal{Journal::State::kDamaged, {}, {}, {}};
  }
  std::string text(static_cast<std::size_t>(bytes), '\0');
  const std::int64_t got = file.Read(text.data(), bytes, HERE);
  text.resize(static_cast<std::size_t>(got));
  file.Close(HERE);
  return ParseJournal(text);
}

void DeleteJournal(const RunContext& run) {
  DeleteFileChecked(run.Os(), JournalPath(run), HERE);
  CheckDirectory(run.Os().SyncDirectory(run.settings.msg_path), HERE, run.settings.msg_path);
}

}  // namespace drovane
