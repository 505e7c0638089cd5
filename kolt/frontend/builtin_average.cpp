#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/average_node.h"
#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

constexpr std::uint32_t kLongestAverage = 65535;

}  // namespace

// A negative count reads as 65536 or more (IntValue), and gives the input as 0 does.
SignalNode* ParseAverage(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* input = parser.ParseValue();
  parser.ExpectChar(',');
  const std::uint32_t length = parser.IntValue(parser.ParseValue());
  parser.ExpectChar(')');
  if (length == 0 || length > kLongestAverage) return input;
  return parser.Code().Make<AverageNode>(input, static_cast<std::uint16_t>(length));
}

}  // namespace kolt
