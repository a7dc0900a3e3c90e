// The version text shown in the banner, the help screen and the log headers:
// the one place the version is kept. The build reads it from here for the
// project and its packages (CMakeLists.txt), and the tests for what the
// programs must show.
#pragma once

namespace drovane {
inline constexpr char kVersion[] = "1.0";
}
