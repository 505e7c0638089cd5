#pragma once

namespace kolt {

// The exit status of the program: success, an error that the program reported, or a command
// line that could not be used (after the usage text).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kolt
