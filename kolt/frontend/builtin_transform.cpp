#include "kolt/audio/builtin_tables.h"
#include "kolt/audio/data_tables.h"
#include "kolt/audio/file_search.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/graph/transform_node.h"

namespace kolt {

// The table is loaded once the closing parenthesis has been read: "Range error" for bits above
// 15, "Could not open file" with the name for a table that is neither built in nor a file.
SignalNode* ParseTransform(Parser& parser) {
  parser.ExpectChar('(');
  SignalNode* input = parser.ParseValue();
  parser.ExpectChar(',');
  const std::string name = parser.ParseString();
  parser.ExpectChar(',');
  const std::uint32_t bits = parser.IntValue(parser.ParseValue());
  parser.ExpectChar(')');
  const SampleHandle table =
      LoadTransformTable(parser.Code().Samples(), name, bits, parser.Settings().SamplePath);
  if (!IsBuiltinTable(name)) {
    parser.RecordInput(LocateFile(name, parser.Settings().SamplePath), "table file");
  }
  auto* node = parser.Code().Make<TransformNode>(input, table, static_cast<std::uint8_t>(bits));
  if (parser.Notes() != nullptr) parser.Notes()->Source(node, "\"" + name + "\"");
  return node;
}

}  // namespace kolt
