// The texts of the error numbers, as the exit handler and the companion
// tools show them.
#pragma once

#include <cstdint>
#include <string>

namespace drovane {

// The class label and message for an error number, e.g.
// "DOS ERROR      :File not found".
std::string Error_message(std::int16_t Code);
// Four upper-case hexadecimal digits.
std::string Itoh(std::uint16_t W);

}  // namespace drovane
