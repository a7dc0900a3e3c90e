// The texts of the error numbers, as the exit handler and the companion
// tools show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drovane {

// The class label and message for an error number, e.g.
// "DOS ERROR      :File not found".
std::string LabelledErrorMessage(std::int16_t code);
// The message alone ("File not found"), empty for a number without one.
std::string ErrorText(int code);
// The words of a failure on standard error, after the program's name:
// "MSGIDX.BBS: File not found (error 2)", without the file's part for a
// failure on no file, "error 18" for a number without a message. An access
// failure whose cause `code` carries names the cause instead
// ("drovane.log: is a symbolic link: not used (error 5)").
std::string FailureDiagnostic(int code, std::string_view file);
// Four upper-case hexadecimal digits.
std::string FourHexDigits(std::uint16_t value);

}  // namespace drovane
