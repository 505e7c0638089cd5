/*
 * Reads one number in parentheses and makes a SecondsNode of it, passing the number on as
 * RealValue gives it.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

SignalNode* ParseSec(Parser& parser) {
  parser.ExpectChar('(');
  const float seconds = parser.RealValue(parser.ParseValue());
  parser.ExpectChar(')');
  return parser.Code().Make<SecondsNode>(seconds);
}

}  // namespace kolt
