#pragma once

#include <string>
#include <vector>

namespace kolt {

// The stored lines of a #repeat body or a block macro, each as the line reader returned it
// (leading blanks and comments removed); an empty line is kept and produces nothing when replayed.
using Block = std::vector<std::string>;

}  // namespace kolt
