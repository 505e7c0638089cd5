/*
 * Makes a DeltaNode from an optional frequency in parentheses.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

SignalNode* ParseDelta(Parser& parser) {
  float frequency = 0.0f;
  // Without a parenthesis nothing more is read and the frequency stays 0.
  if (parser.TryChar('(')) {
    frequency = parser.RealValue(parser.ParseValue());
    parser.ExpectChar(')');
  }
  return parser.Code().Make<DeltaNode>(frequency);
}

}  // namespace kolt
