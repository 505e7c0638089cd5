/*
 * Reads one value in parentheses and wraps it in a new AbsNode made in the parser's code buffer.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/selection_nodes.h"

namespace kolt {

SignalNode* ParseAbs(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* input = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<AbsNode>(input, false);
}

}  // namespace kolt
