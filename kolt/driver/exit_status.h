#pragma once

namespace kolt {

// The exit status of the program: success, an error that the program reported, or a command
// line that could not be used (after the usage text).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

// The status of a run that a signal cut short before its end, as a shell reports a program
// that the signal ended.
constexpr int SignalExitStatus(int signalNumber) {
  return 128 + signalNumber;
}

}  // namespace kolt
