// A strict JSON parser for the tests that read the programs' --json output:
// the text must be exactly one JSON value (RFC 8259), strings valid UTF-8
// with no raw control characters, no key twice in an object, so that output
// which is not valid JSON fails the test instead of being matched in part.
//
//   const fx::Json doc = fx::ParseJson(run.out);
//   EXPECT_EQ(doc["problems"][0]["kind"].Str(), "no-text");
//
// Lookups of a missing key or index, and reads of the wrong kind of value,
// throw JsonError, which gtest reports as a failed test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovane::fixture {

// As a std::runtime_error it is also caught by handlers for std::exception, which can report its
// what() text.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A parsed value. kind_ tells which of the other fields has meaning, and the typed accessors check
// it through Expect before they return anything. References they hand out point into this object,
// so they must not outlive the document they were read from. The fields are private and have no
// setters: JsonParser fills them as a friend.
class Json {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }

  bool Bool() const {
    Expect(Kind::kBool, "a boolean");
    return bool_;
  }
  // A number without fraction or exponent that fits 64 bits.
  std::int64_t Int() const {
    Expect(Kind::kNumber, "a number");
    // The spelling decides, not the value: 1.0 and 1e2 are whole numbers but are refused here.
    if (!integral_) throw JsonError("not an integer: " + number_);
    return std::stoll(number_);
  }
  const std::string& Str() const {
    Expect(Kind::kString, "a string");
    return string_;
  }
  const std::vector<Json>& Items() const {
    Expect(Kind::kArray, "an array");
    return items_;
  }
  // The members in the order the text gives them.
  const std::vector<std::pair<std::string, Json>>& Members() const {
    Expect(Kind::kObject, "an object");
    return members_;
  }

  // False means only that an object lacks the key; on any other kind of value Members throws.
  bool Has(std::string_view key) const {
    for (const auto& [name, value] : Members()) {
      if (name == key) return true;
    }
    return false;
  }
  const Json& operator[](std::string_view key) const {
    for (const auto& [name, value] : Members()) {
      if (name == key) return value;
    }
    throw JsonError("no member \"" + std::string(key) + "\"");
  }
  // Items checks the kind first, so the unchecked access to items_ is reached only for an array
  // and an index inside it.
  const Json& operator[](std::size_t index) const {
    if (index >= Items().size()) throw JsonError("no element " + std::to_string(index));
    return items_[index];
  }
  // Counts members or elements; any other kind, a string included, throws through Items.
  std::size_t size() const { return kind_ == Kind::kObject ? Members().size() : Items().size(); }

 private:
  friend class JsonParser;

  void Expect(Kind kind, const char* what) const {
    if (kind_ != kind) throw JsonError(std::string("not ") + what);
  }

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool integral_ = false;
  std::string number_;  // the number as written
  std::string string_;
  // A vector may be declared while its element type is still incomplete, which lets Json hold
  // further Json values directly.
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// A recursive descent parser that passes over the text once. The methods share pos_: each starts
// at the first character of its piece and leaves pos_ just past it, so the caller decides what may
// follow. text_ is only a view, so the caller's text must stay alive during the parse, while the
// resulting Json owns copies of its strings. An object serves for one ParseDocument call, as
// nothing sets pos_ back.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  Json ParseDocument() {
    Json value = ParseValue(0);
    SkipSpace();
    if (pos_ != text_.size()) Fail("text after the value");
    return value;
  }

 private:
  // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 65 nested
  // arrays still parse, the innermost at depth 64, but a value inside that innermost one is
  // refused.
  static constexpr int kMaxDepth = 64;

  [[noreturn]] void Fail(const std::string& what) const {
    throw JsonError("invalid JSON at byte " + std::to_string(pos_) + ": " + what);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // The NUL given at the end matches nothing the grammar accepts, so most callers need no end
  // check of their own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++pos_;
  }

  void Literal(std::string_view word) {
    // substr stops at the end of the text, so a cut-off word such as "tru" simply compares
    // unequal.
    if (text_.substr(pos_, word.size()) != word) Fail("unknown word");
    pos_ += word.size();
  }

  // The first character after any space picks the kind. Whatever starts no other kind goes to
  // ParseNumber, which fails if it finds no digit; that is how the ']' after the trailing comma in
  // [1,] is refused.
  Json ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("nested too deeply");
    SkipSpace();
    Json value;
    switch (Peek()) {
      case '{':
        value.kind_ = Json::Kind::kObject;
        ParseObject(value, depth);
        break;
      case '[':
        value.kind_ = Json::Kind::kArray;
        ParseArray(value, depth);
        break;
      case '"':
        value.kind_ = Json::Kind::kString;
        value.string_ = ParseString();
        break;
      case 't':
        Literal("true");
        value.kind_ = Json::Kind::kBool;
        value.bool_ = true;
        break;
      case 'f':
        Literal("false");
        value.kind_ = Json::Kind::kBool;
        break;
      // Only the kind needs setting, since bool_ starts out false; for null not even that, since a
      // new Json is already kNull.
      case 'n':
        Literal("null");
        break;
      default:
        value.kind_ = Json::Kind::kNumber;
        ParseNumber(value);
        break;
    }
    return value;
  }

  void ParseObject(Json& value, int depth) {
    ++pos_;
    SkipSpace();
    if (Peek() == '}') {
      ++pos_;
      return;
    }
    while (true) {
      SkipSpace();
      if (Peek() != '"') Fail("a member name must be a string");
      std::string name = ParseString();
      for (const auto& member : value.members_) {
        if (member.first == name) Fail("member \"" + name + "\" given twice");
      }
      SkipSpace();
      if (Peek() != ':') Fail("':' expected after a member name");
      ++pos_;
      Json member = ParseValue(depth + 1);
      value.members_.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      // After a comma the loop insists on another name, so {"a":1,} fails.
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return;
      }
      Fail("',' or '}' expected in an object");
    }
  }

  void ParseArray(Json& value, int depth) {
    ++pos_;
    SkipSpace();
    if (Peek() == ']') {
      ++pos_;
      return;
    }
    while (true) {
      value.items_.push_back(ParseValue(depth + 1));
      SkipSpace();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return;
      }
      Fail("',' or ']' expected in an array");
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  void Digits() {
    if (!IsDigit(Peek())) Fail("a digit expected");
    while (IsDigit(Peek())) ++pos_;
  }

  void ParseNumber(Json& value) {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    // A leading zero ends the integer part. For 012 only the 0 is taken, and the caller then
    // refuses the 12 left behind.
    if (Peek() == '0') {
      ++pos_;
    } else {
      Digits();
    }
    value.integral_ = true;
    if (Peek() == '.') {
      ++pos_;
      Digits();
      value.integral_ = false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      Digits();
      value.integral_ = false;
    }
    value.number_ = std::string(text_.substr(start, pos_ - start));
    if (value.integral_ && value.number_.size() > 19) value.integral_ = false;  // beyond 64 bits
  }

  unsigned Hex4() {
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Peek();
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else {
        Fail("four hex digits expected after \\u");
      }
      code = code * 16 + digit;
      ++pos_;
    }
    return code;
  }

  // The caller must already have ruled out surrogates. Continuation bytes carry six bits each, the
  // lead byte the rest: U+00E9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // One UTF-8 sequence copied as it is; overlong forms, surrogates and
  // values above U+10FFFF are refused.
  void CopyUtf8(std::string& out) {
    const auto lead = static_cast<unsigned char>(Peek());
    int length = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      Fail("not UTF-8");
    }
    // Has to precede the loop, which indexes text_ without a bounds check.
    if (pos_ + static_cast<std::size_t>(length) > text_.size()) Fail("UTF-8 sequence cut short");
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text_[pos_ + static_cast<std::size_t>(i)]);
      if ((next & 0xC0) != 0x80) Fail("not UTF-8");
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong two-byte forms need no test here because the leads 0xC0 and 0xC1 were refused
    // above. As an example of a longer one, E0 80 AF decodes to 0x2F, which is below 0x800.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
      Fail("not UTF-8");
    }
    out.append(text_.substr(pos_, static_cast<std::size_t>(length)));
    pos_ += static_cast<std::size_t>(length);
  }

  std::string ParseString() {
    ++pos_;  // the opening quote
    std::string out;
    while (true) {
      if (AtEnd()) Fail("string not closed");
      const auto c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) Fail("raw control character in a string");
      if (c >= 0x80) {
        CopyUtf8(out);
        continue;
      }
      ++pos_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      const char escape = Peek();
      ++pos_;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out += escape;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = Hex4();
          // A valid low half is consumed together with its high half below, so one met here has no
          // partner.
          if (code >= 0xDC00 && code <= 0xDFFF) Fail("lone low surrogate");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") Fail("high surrogate without its low half");
            pos_ += 2;
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("high surrogate without its low half");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          // Steps back so that the reported byte is the escape character itself, or the end of the
          // text if it stops after the backslash.
          --pos_;
          Fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The value of a JSON text; throws JsonError when the text is not valid JSON.
inline Json ParseJson(std::string_view text) { return JsonParser(text).ParseDocument(); }

}  // namespace drovane::fixture
