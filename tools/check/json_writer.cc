/*
 * Builds JSON text in one growing string and sets the commas by itself. Keys and values first pass
 * through BeforeValue, which looks at a stack holding one flag per open container. A key leaves a
 * mark that lets its own value follow without a comma. Each Begin needs its matching End, because
 * the End calls pop that stack.
 */
#include "check/json_writer.h"

#include <string>

#include "platform/terminal.h"

namespace drovane::check {

void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // An empty stack means the outermost value, which takes no comma. In {"a":1,"b":2} the key "a"
  // finds false and sets true, its value returns above, and the key "b" finds true and writes the
  // comma.
  if (!has_element_.empty()) {
    if (has_element_.back()) out_ += ',';
    has_element_.back() = true;
  }
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  has_element_.push_back(false);
}

void JsonWriter::EndObject() {
  out_ += '}';
  has_element_.pop_back();
  if (has_element_.empty()) out_ += '\n';
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  has_element_.push_back(false);
}

void JsonWriter::EndArray() {
  out_ += ']';
  has_element_.pop_back();
  if (has_element_.empty()) out_ += '\n';
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  // Calling String here would run BeforeValue a second time and put a stray comma before the name.
  Quoted(name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::Quoted(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  for (const char c : utf8) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative; as unsigned values they fail
    // the test for control bytes below and are written unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          out_ += "\\u00";
          out_ += kHex[u >> 4];
          out_ += kHex[u & 0xF];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void JsonWriter::Cp437(std::string_view bytes) {
  BeforeValue();
  Quoted(platform::Cp437ToUtf8(bytes));
}

void JsonWriter::String(std::string_view utf8) {
  BeforeValue();
  Quoted(utf8);
}

void JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void JsonWriter::Field(std::string_view name, std::int64_t value) {
  Key(name);
  Int(value);
}

void JsonWriter::FieldBool(std::string_view name, bool value) {
  Key(name);
  Bool(value);
}

void JsonWriter::FieldString(std::string_view name, std::string_view utf8) {
  Key(name);
  String(utf8);
}

void JsonWriter::FieldCp437(std::string_view name, std::string_view bytes) {
  Key(name);
  Cp437(bytes);
}

}  // namespace drovane::check
