// The version text shown in the banner, the help screen and the log headers.
#pragma once

namespace drovane {
inline constexpr char kVersion[] = "1.0";
}
