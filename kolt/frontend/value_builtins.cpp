/*
 * Parses the arguments of built-in functions and makes their graph nodes in the parser's code
 * buffer. Arguments that are signals are passed on as nodes, while those read through RealValue or
 * IntValue become plain numbers stored in the node. The calls consume the text as they run, so
 * their order is the syntax.
 */
#include "kolt/base/compile_error.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/selection_nodes.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

SignalNode* ParseAbs(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* input = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<AbsNode>(input, false);
}

// Parses comp(a > b, c, d). Each argument is parsed in a statement of its own because C++ does not
// fix the order in which the arguments of one call are evaluated.
SignalNode* ParseComp(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* a = parser.ParseValue();
  parser.ExpectChar('>');
  SignalNode* b = parser.ParseValue();
  parser.ExpectChar(',');
  SignalNode* ifGreater = parser.ParseValue();
  parser.ExpectChar(',');
  SignalNode* otherwise = parser.ParseValue();
  parser.ExpectChar(')');
  return parser.Code().Make<CompareNode>(a, b, ifGreater, otherwise);
}

// The parenthesised frequency is optional; without it the node gets 0.
SignalNode* ParseDelta(Parser& parser) {
  float frequency = 0.0f;
  if (parser.TryChar('(')) {
    frequency = parser.RealValue(parser.ParseValue());
    parser.ExpectChar(')');
  }
  return parser.Code().Make<DeltaNode>(frequency);
}

SignalNode* ParseForward(Parser& parser) {
  const std::string name = parser.ReadToken();
  // At the end of the input the token is empty, so that is tested before its first character is
  // looked at.
  if (name.empty() || !SourceScanner::IsIdentifierStart(name[0])) {
    CompileError(kErrorIdentifierExpected);
  }
  // The old meaning of the name is removed before the placeholder is bound, so later uses of the
  // name find the placeholder.
  parser.Identifiers().Remove(name);
  ForwardNode* placeholder = parser.Code().Make<ForwardNode>();
  parser.Identifiers().Bind(name, placeholder);
  return placeholder;
}

// The second number defaults to 1, so a lone 3 gives the pair 3 and 1. Numbers above 2^24 can be
// rounded by the conversion to float.
SignalNode* ParsePitch(Parser& parser) {
  parser.ExpectChar('(');
  const std::uint32_t a = parser.IntValue(parser.ParseValue());
  std::uint32_t b = 1;
  if (parser.TryChar(',')) b = parser.IntValue(parser.ParseValue());
  parser.ExpectChar(')');
  return parser.Code().Make<PitchNode>(static_cast<float>(a), static_cast<float>(b));
}

SignalNode* ParseSec(Parser& parser) {
  parser.ExpectChar('(');
  const float seconds = parser.RealValue(parser.ParseValue());
  parser.ExpectChar(')');
  return parser.Code().Make<SecondsNode>(seconds);
}

SignalNode* ParseUnavailable(Parser& parser) {
  parser.ExpectChar('(');
  CompileError(kErrorSyntax);
}

}  // namespace kolt
