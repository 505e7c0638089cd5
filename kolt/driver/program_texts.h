#pragma once

#include <string>
#include <vector>

namespace kolt {

// The first line KOLT prints: the program's name and version.
std::string BannerLine();

// The lines printed when the command line is unusable or --help asks for them.
const std::vector<std::string>& UsageLines();

}  // namespace kolt
