#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tanvex/run_settings.h"

namespace tanvex {

enum class CommandLineResult {
  kRun,       // the settings are complete
  kUnusable,  // an option error (already reported) or no file name: the usage text follows
  kHelp,      // --help
  kVersion,   // --version
};

// Reads the arguments (without the program name) into `settings`. Option errors are written to
// `errors`. "--help" and "--version" are recognised before the single-letter options.
CommandLineResult ParseCommandLine(const std::vector<std::string>& arguments, RunSettings& settings,
                                   std::ostream& errors);

void PrintUsage(std::ostream& out);

}  // namespace tanvex
