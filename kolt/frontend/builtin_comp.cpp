/*
 * Reads a comparison and its two outcomes in source order and makes a CompareNode of the four
 * values.
 */
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/selection_nodes.h"

namespace kolt {

SignalNode* ParseComp(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* a = parser.ParseValue();
  // No other relation is accepted, so a < b has to be written as b > a.
  parser.ExpectChar('>');
  SignalNode* b = parser.ParseValue();
  parser.ExpectChar(',');
  SignalNode* ifGreater = parser.ParseValue();
  parser.ExpectChar(',');
  SignalNode* otherwise = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<CompareNode>(a, b, ifGreater, otherwise);
}

}  // namespace kolt
