/*
 * Reads a name and binds it to a new placeholder node, which is also the result.
 */
#include <string>

#include "kolt/base/compile_error.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"

namespace kolt {

SignalNode* ParseForward(Parser& parser) {
  const std::string name = parser.ReadToken();
  // The empty test must come first, since name[0] is then known to be a real character.
  if (name.empty() || !SourceScanner::IsIdentifierStart(name[0])) {
    CompileError(kErrorIdentifierExpected);
  }
  parser.Identifiers().Remove(name);
  ForwardNode* placeholder = parser.Code().Make<ForwardNode>();
  parser.Identifiers().Bind(name, placeholder);
  return placeholder;
}

}  // namespace kolt
