// A small writer of JSON text for the tool's machine-readable output.
//
// Strings of the base are code page 437 bytes; they are converted to UTF-8
// here so that the output is always valid JSON whatever the records hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovane::check {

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
  void Int(std::int64_t value);
  void Bool(bool value);
  void Null();

  // Shorthands for a key and its value.
  void Field(std::string_view name, std::int64_t value);
  void FieldBool(std::string_view name, bool value);
  void FieldString(std::string_view name, std::string_view utf8);
  void FieldCp437(std::string_view name, std::string_view bytes);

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

}  // namespace drovane::check
