// A small writer of JSON text for the programs' machine-readable output.
//
// Strings of the base are code page 437 bytes; they are converted to UTF-8
// here so that the output is always valid JSON whatever the records hold.
//
// Every document the programs write has one shape, so that one script reads
// them all: it opens with "format" (kJsonFormat), "command" (the command
// that wrote it) and "base" (the message base directory, null when it was
// not found), and a name means the same everywhere: a count is always a
// count (in "totals" and in board entries), a list always a list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drovane {

// The version of the documents' shape; it changes only when a name changes
// its meaning or goes away.
inline constexpr int kJsonFormat = 1;

class JsonWriter {
 public:
  // Containers. Inside an object every value is preceded by Key().
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);

  // Values; Cp437 takes bytes of the base, String text already in UTF-8.
  void Cp437(std::string_view bytes);
  void String(std::string_view utf8);
  // A path as the system spells it: UTF-8 when it is valid UTF-8, else
  // read as code page 437, as the classic lines show it.
  void Path(std::string_view bytes);
  void Int(std::int64_t value);
  void Bool(bool value);
  void Null();

  // Shorthands for a key and its value.
  void Field(std::string_view name, std::int64_t value);
  void FieldBool(std::string_view name, bool value);
  void FieldString(std::string_view name, std::string_view utf8);
  void FieldCp437(std::string_view name, std::string_view bytes);

  // Opens a document: "{", then "format", "command" and "base" (null when
  // not known).
  void BeginDocument(std::string_view command, const std::optional<std::string>& base);

  // The text written so far, ended by a line feed once the outermost
  // container is closed.
  const std::string& Text() const { return out_; }

 private:
  void BeforeValue();
  void Quoted(std::string_view utf8);

  std::string out_;
  // Per open container: true once it holds an element.
  std::vector<bool> has_element_;
  bool after_key_ = false;
};

}  // namespace drovane
