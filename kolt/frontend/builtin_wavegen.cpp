/*
 * Builds a WaveGenNode from a parenthesised kind and increment; the kind must fold to a constant,
 * while the increment may be any single-channel expression.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/wavegen_node.h"

namespace kolt {

SignalNode* ParseWavegen(Parser& parser) {
  parser.ExpectChar('(');
  const auto kind = static_cast<std::uint16_t>(parser.IntValue(parser.ParseValue()));
  parser.ExpectChar(',');
  SignalNode* increment = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<WaveGenNode>(kind, increment);
}

}  // namespace kolt
