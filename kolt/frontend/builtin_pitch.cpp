#include <cstdint>

#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

// A rate or base note with its fraction: TANVEX writes the base of a module's samples as
// pitch(8000, 130.8128), and cutting it to 130 would play every note 10.8 cents sharp. A
// negative argument keeps its integer reading (65536 or more), as for every other built-in.
float PitchArgument(Parser& parser) {
  const std::int32_t value = parser.ConstValue(parser.ParseValue());
  if (value < 0) return static_cast<float>(static_cast<std::uint32_t>(value) >> 15);
  return static_cast<float>(value) / 32768.0f;
}

}  // namespace

SignalNode* ParsePitch(Parser& parser) {
  parser.ExpectChar('(');
  const float a = PitchArgument(parser);
  float b = 1.0f;
  if (parser.TryChar(',')) b = PitchArgument(parser);
  parser.ExpectChar(')');
  return parser.Code().Make<PitchNode>(a, b);
}

}  // namespace kolt
