#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tanvex {

inline constexpr const char* kBanner = "TANVEX 0.93 - tracker module to MIDI file converter";

// Runs the converter with the command-line arguments (without the program name) and returns
// the exit status: 0 on success, 2 when the command line is unusable (after the usage text),
// 1 after a reported error. Banner, progress and listings go to `out`, errors to `errors`.
int RunTanvex(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors);

}  // namespace tanvex
