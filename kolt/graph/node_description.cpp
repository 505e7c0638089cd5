#include "kolt/graph/node_description.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kolt {

void NodeDescription::Input(const SignalNode* node, std::string role, bool feedback) {
  if (node != nullptr) inputs.push_back(NodeInput{node, std::move(role), feedback});
}

std::string NumberText(double number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", number);
  return text;
}

// The shortest decimal that the source could have written for the value, so that 0.3 shows as
// 0.3 rather than as the 0.299988 it is held as.
std::string SignalValueText(std::int32_t value) {
  const double number = value / 32768.0;
  char text[32];
  for (int digits = 1; digits <= 12; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (std::llround(std::strtod(text, nullptr) * 32768.0) == value) return text;
  }
  return NumberText(number);
}

}  // namespace kolt
