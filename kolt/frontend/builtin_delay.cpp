/*
 * Builds a DelayNode from an input, a length in seconds and an optional offset.
 */
#include "kolt/base/compile_error.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/delay_node.h"

namespace kolt {

SignalNode* ParseDelay(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* input = parser.ParseValue();
  parser.ExpectChar(',');
  const float seconds = parser.RealValue(parser.ParseValue());
  // Written as a negation so that NaN is rejected too; seconds <= 0 would let it through.
  if (!(seconds > 0.0f)) CompileError(kErrorRange);
  // Stays null when there is no third argument.
  SignalNode* offset = nullptr;
  if (parser.TryChar(',')) offset = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<DelayNode>(input, seconds, offset);
}

}  // namespace kolt
