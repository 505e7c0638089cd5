#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/graph/signal_node.h"

namespace kolt {

class CodeBuffer;
class GraphNotes;

// What a node is in the block a picture shows: computed by the block's code, a constant folded
// into the code (for a source: silent), or not reached by the block's code at all.
enum class NodeState : std::uint8_t { Computed, Constant, Unused };

// One node of the signal graph, as a picture draws it.
struct DescribedNode {
  struct Input {
    std::size_t from = 0;  // the index of the node read, in GraphDescription::nodes
    std::string role;
    bool feedback = false;
  };

  std::string id;    // "n" and the node's place in the code buffer's list
  std::string kind;  // the built-in or operator that made it, e.g. "wavegen", "+"
  std::vector<std::string> names;
  std::vector<std::string> arguments;
  std::vector<Input> inputs;
  int group = -1;
  // Outputs and devices, which the picture puts at the bottom.
  bool isOutput = false;
  NodeState state = NodeState::Computed;
  // The folded value, for a Constant node; whether it is in signal units (not a step or a
  // count of samples).
  std::int32_t value = 0;
  bool isSignal = true;
};

// The signal graph in a neutral form, for pictures of it: the nodes in the code buffer's order
// (constants that nothing reads left out) and the labels of the voice blocks the nodes of a
// group were made in.
struct GraphDescription {
  std::vector<DescribedNode> nodes;
  std::vector<std::string> groups;
  // Whether the states say what one block made of the graph; otherwise every node is Computed
  // and constants show their values.
  bool blockView = false;
};

// Describes the graph of `code`: as compiled, or as the block built last sees it (`blockView`,
// right after BuildBlock). `notes` may be none.
GraphDescription DescribeGraph(const CodeBuffer& code, const GraphNotes* notes, bool blockView);

// The name a picture gives a node kind, e.g. "wavegen", "+".
const char* NodeKindName(NodeKind kind);

}  // namespace kolt
