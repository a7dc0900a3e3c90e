// Reading the files of a base back, for tests that check what a run left:
// whole files as bytes, record files as vectors of records, and the index
// files that the headers call for.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/records.h"

namespace drovane::fixture {

// The whole file; throws std::runtime_error when it cannot be read.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
// The same, as a string (a log, a listing, a manifest's bytes).
std::string ReadText(const std::filesystem::path& path);

// Creates or replaces the file with exactly these bytes. An existing file
// keeps its inode (a test that changes a live file writes through here).
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Creates the file afresh with exactly these bytes: whatever stands under
// the name (a stale file, a planted symbolic link) is removed first, and the
// new file is created exclusively, never through a link. Throws
// std::runtime_error when it cannot be.
void CreateBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

template <class T>
std::vector<std::uint8_t> BytesOf(const T& record) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

template <class T>
std::vector<std::uint8_t> BytesOf(const std::vector<T>& records) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::vector<std::uint8_t> bytes(records.size() * sizeof(T));
  if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

template <class T>
bool SameBytes(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>);
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The whole records of a record file, as the tool counts them: a trailing
// partial record is left out.
template <class T>
std::vector<T> ReadRecords(const std::filesystem::path& path) {
  static_assert(std::is_trivially_copyable_v<T>);
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  std::vector<T> records(bytes.size() / sizeof(T));
  if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(T));
  return records;
}

template <class T>
void WriteRecords(const std::filesystem::path& path, const std::vector<T>& records) {
  WriteBytes(path, BytesOf(records));
}

template <class T>
void CreateRecords(const std::filesystem::path& path, const std::vector<T>& records) {
  CreateBytes(path, BytesOf(records));
}

// The entry of `dir` whose name equals `name` without regard to case (the
// tool keeps an existing file's own spelling), or nothing.
std::optional<std::filesystem::path> FindFile(const std::filesystem::path& dir, std::string_view name);

// The used characters of a length-prefixed string, ignoring its tail.
template <std::size_t N>
std::string Text(const LenString<N>& field) {
  return std::string(field.View());
}

// The used texts of a MSGTOIDX.BBS image, for comparisons that must not
// look at the free bytes after each name.
std::vector<std::string> Texts(const std::vector<MsgToIdxRecord>& records);

// The three index files that the index rebuild derives from a header file:
// one IdxRecord and one MsgToIdxRecord per header, and the summary record.
// Every header counts, deleted or not; a board outside 1 to 200 counts in
// no board; LowMsg restarts after a header numbered 0. Numbers are compared
// as unsigned 16-bit values. The MsgToIdxRecord tails are zero.
struct IndexFiles {
  std::vector<IdxRecord> idx;
  std::vector<MsgToIdxRecord> to_idx;
  InfoRecord info{};
};

IndexFiles ExpectedIndex(const std::vector<HdrRecord>& headers);

}  // namespace drovane::fixture
