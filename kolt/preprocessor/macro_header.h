#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// What the line of a #define or #defblock says: the name, the value text and the parameters.
struct MacroHeader {
  std::string name;
  std::string value;
  std::vector<std::string> parameters;
};

// Reads the rest of a #define or #defblock line. The first "(" anywhere opens the parameter
// list, which is cut out of the line, so that the text behind its ")" follows the text in front
// of the "(". The name is then the first word; the value is what follows it behind blanks.
// Fails through `host` with "Identifier expected", "Error" or "\")\" expected".
MacroHeader ParseMacroHeader(std::string_view rest, PreprocessorHost& host);

}  // namespace kolt
