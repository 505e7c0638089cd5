#include <cstdint>

#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

SignalNode* ParsePitch(Parser& parser) {
  parser.ExpectChar('(');
  const std::uint32_t a = parser.IntValue(parser.ParseValue());
  std::uint32_t b = 1;
  if (parser.TryChar(',')) b = parser.IntValue(parser.ParseValue());
  parser.ExpectChar(')');
  return parser.Code().Make<PitchNode>(static_cast<float>(a), static_cast<float>(b));
}

}  // namespace kolt
