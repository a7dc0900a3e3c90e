// Distinctive filler for the bytes of a record that the format leaves free.
//
// The tool must carry such bytes through untouched: string tails after the
// used length, fields it never interprets. Zero filler would hide a tool that
// clears them, and one filler for every record would hide a tool that copies
// the wrong record's tail, so the filler is non-zero and depends on a salt
// that names the file, the record and the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/le.h"

namespace drovane::fixture {

// Salt tags, one per file, so equal record numbers in two files differ.
enum class FileTag : std::uint32_t {
  kHeader = 1,
  kText = 2,
  kToIdx = 3,
  kBoard = 4,
  kConfig = 5,
  kUser = 6,
  kFreeText = 7,
};

constexpr std::uint32_t Salt(FileTag file, std::uint32_t record, std::uint32_t field = 0) {
  return (static_cast<std::uint32_t>(file) << 26) ^ (record << 6) ^ field;
}

// Byte `index` of the filler for `salt`: 1 to 255, never 0.
std::uint8_t PatternByte(std::uint32_t salt, std::size_t index);

void FillPattern(void* bytes, std::size_t size, std::uint32_t salt);

template <class T>
void FillPattern(T& record, std::uint32_t salt) {
  static_assert(std::is_trivially_copyable_v<T>);
  FillPattern(static_cast<void*>(&record), sizeof record, salt);
}

// Stores `text` in a string field whose characters after the used length
// are filler. A text longer than the field is a mistake in the description,
// never cut silently.
template <std::size_t N>
void SetString(LenString<N>& field, std::string_view text, std::uint32_t salt) {
  if (text.size() > N) {
    throw std::invalid_argument("text \"" + std::string(text) + "\" is longer than its field of " + std::to_string(N) +
                                " characters");
  }
  FillPattern(field.chars, N, salt);
  field.Assign(text);
}

}  // namespace drovane::fixture
