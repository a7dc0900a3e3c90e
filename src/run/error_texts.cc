#include "run/error_texts.h"

#include "platform/error_numbers.h"

namespace drovane {

namespace {

struct KnownError {
  int code;
  const char* message;
};

constexpr KnownError kKnownErrors[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Share violation"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

// Returns null for a code without an entry; callers must test for it before building a string.
const char* KnownMessage(int code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code) return known.message;
  }
  return nullptr;
}

// The label depends on the range alone, so code 18, which has no message, still counts as a DOS
// error. Zero, negative codes and those from 250 up fall through to the last label. Labels are all
// 16 characters wide, which lines the messages up.
const char* ClassLabel(int code) {
  if (code >= 1 && code <= 99) return "DOS ERROR      :";
  if (code >= 100 && code <= 149) return "I/O ERROR      :";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR :";
  if (code >= 200 && code <= 249) return "FATAL ERROR    :";
  return "UNKNOWN ERROR  :";
}

// What a caused access failure says in place of "File access denied".
std::string CauseText(int code_with_cause) {
  switch (err::CauseOf(code_with_cause)) {
    case err::AccessCause::kHeld:
      return "held by another program";
    case err::AccessCause::kLink:
      return "is a symbolic link: not used";
    case err::AccessCause::kPermission:
      return "permission denied";
    case err::AccessCause::kNone:
      break;
  }
  return ErrorText(code_with_cause);
}

}  // namespace

std::string LabelledErrorMessage(std::int16_t code) {
  const char* known = KnownMessage(code);
  return std::string(ClassLabel(code)) + (known != nullptr ? std::string(known) : std::to_string(code));
}

std::string ErrorText(int code) {
  const char* known = KnownMessage(code);
  return known != nullptr ? std::string(known) : std::string();
}

std::string FailureDiagnostic(int code_with_cause, std::string_view file) {
  std::string line;
  if (!file.empty()) {
    line += file;
    line += ": ";
  }
  const int code = err::NumberOf(code_with_cause);
  const std::string text = CauseText(code_with_cause);
  if (text.empty()) return line + "error " + std::to_string(code);
  return line + text + " (error " + std::to_string(code) + ")";
}

std::string FourHexDigits(std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[value & 0x0F];
    value = static_cast<std::uint16_t>(value >> 4);
  }
  return out;
}

}  // namespace drovane
