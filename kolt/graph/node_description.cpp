/*
 * Gathers a node's existing inputs for the graph picture and writes numbers as short decimals,
 * trying one more significant digit until the text rounds to the same 1/32768 step.
 */
#include "kolt/graph/node_description.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kolt {

void NodeDescription::Input(const SignalNode* node, std::string role, bool feedback) {
  if (node != nullptr) inputs.push_back(NodeInput{node, std::move(role), feedback});
}

std::string NumberText(double number) {
  char text[32];
  const long long step = std::llround(number * 32768.0);
  for (int digits = 1; digits <= 12; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    // 440 first gives 4e+02 and 4.4e+02, which are passed over; three digits give 440.
    const bool exponent = std::strchr(text, 'e') != nullptr;
    if (!exponent && std::llround(std::strtod(text, nullptr) * 32768.0) == step) return text;
  }
  // Reached by 1/32768, for example, which %g writes with an exponent at every precision.
  std::snprintf(text, sizeof text, "%.6g", number);
  return text;
}

std::string SignalValueText(std::int32_t value) {
  return NumberText(value / 32768.0);
}

}  // namespace kolt
