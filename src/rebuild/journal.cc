#include "rebuild/journal.h"

#include <cstdint>
#include <string_view>

#include "base/records.h"
#include "driver/checked_file.h"
#include "driver/failure.h"
#include "driver/settings.h"
#include "platform/record_file.h"

namespace drovane {

namespace {

constexpr std::uint16_t kModule = 0x0408;
constexpr std::string_view kHeading = "DROVANE REPLACEMENT JOURNAL 1";
constexpr std::string_view kEnd = "END";
constexpr std::string_view kLineEnd = "\r\n";
// A journal lists a handful of renames; anything far larger is not one.
constexpr std::int64_t kMaxJournalBytes = 65536;

// A plain file name: no directory part, no blank, nothing outside MsgPath.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\: \t\r\n") == std::string_view::npos;
}

std::string JournalPath() { return MsgFilePath(names::kJournal); }

}  // namespace

std::string JournalText(const std::vector<RenamePair>& renames) {
  std::string text(kHeading);
  text += kLineEnd;
  for (const RenamePair& r : renames) {
    text += r.from + " " + r.to;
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
  while (!body.empty()) {
    const auto end = body.find(kLineEnd);
    if (end == std::string_view::npos) return journal;
    const std::string_view line = body.substr(0, end);
    body.remove_prefix(end + kLineEnd.size());
    if (heading) {
      if (line != kHeading) return journal;
      heading = false;
      continue;
    }
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return journal;
    const std::string_view from = line.substr(0, blank);
    const std::string_view to = line.substr(blank + 1);
    if (!IsPlainName(from) || !IsPlainName(to)) return journal;
    journal.renames.push_back({std::string(from), std::string(to)});
  }
  if (heading) return journal;
  journal.state = Journal::State::kComplete;
  return journal;
}

void WriteJournal(const std::vector<RenamePair>& renames) {
  const std::string text = JournalText(renames);
  CheckedFile file;
  file.Create(JournalPath(), 1, HERE);
  file.Write(text.data(), static_cast<std::int64_t>(text.size()), HERE);
  file.Sync(HERE);
  file.Close(HERE);
  Check(platform::SyncDirectory(Settings.MsgPath), HERE);
}

Journal ReadJournal() {
  const std::string path = JournalPath();
  if (!platform::FileExists(path)) return Journal{};
  CheckedFile file;
  file.OpenExisting(path, 1, HERE);
  const std::int64_t bytes = file.Length(HERE);
  if (bytes > kMaxJournalBytes) {
    file.Close(HERE);
    return Journal{Journal::State::kDamaged, {}};
  }
  std::string text(static_cast<std::size_t>(bytes), '\0');
  const std::int64_t got = file.Read(text.data(), bytes, HERE);
  text.resize(static_cast<std::size_t>(got));
  file.Close(HERE);
  return ParseJournal(text);
}

void DeleteJournal() {
  DeleteFileChecked(JournalPath(), HERE);
  Check(platform::SyncDirectory(Settings.MsgPath), HERE);
}

}  // namespace drovane
