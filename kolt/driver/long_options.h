#pragma once

#include <string>
#include <vector>

#include "kolt/base/run_settings.h"

namespace kolt {

// What a long option asks for besides settings: --help and --version end the program.
struct LongOptionRequests {
  bool help = false;
  bool version = false;
};

// One option that starts with "--". The parser and --help both read the table of them, so an
// option that can be given always has its line of help.
struct LongOption {
  const char* name;       // "--render"
  const char* valueName;  // "FILE.wav" for "--render=FILE.wav"; nullptr when it takes none
  const char* help;       // what the option does: 54 characters at most, so that the line
                          // fits in 80 columns beside the longest spelling
  // Applies the option with the text after "=" (empty for one without a value). Answers what is
  // wrong with it, empty when it is usable.
  std::string (*apply)(const std::string& value, RunSettings& settings,
                       LongOptionRequests& requests);
};

// Every long option, in the order --help lists them.
const std::vector<LongOption>& LongOptions();

// Applies `argument`, which starts with "--": the problem with it, empty when it is usable.
std::string ApplyLongOption(const std::string& argument, RunSettings& settings,
                            LongOptionRequests& requests);

// The lines --help prints after the usage text: one for every long option, then the notes on
// what the usage text's lines leave unsaid.
std::vector<std::string> LongOptionHelpLines();

}  // namespace kolt
