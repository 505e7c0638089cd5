/*
 * Turns the code buffer's node list into the flat description that a picture is drawn from.
 * DescribeGraph first lets the nodes describe themselves and counts their readers, then copies the
 * shown nodes and records the index each one gets, and last links inputs to those indexes. Linking
 * has to wait until the indexes are complete, because an input may refer to a node later in the
 * list.
 */
#include "kolt/graph/graph_description.h"

#include <unordered_map>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

namespace {

bool IsOutputKind(NodeKind kind) {
  return kind == NodeKind::OutFile || kind == NodeKind::WaveOut;
}

// The sequencer only delivers events to the nodes; it has no place in the graph.
bool IsShown(const SignalNode& node) {
  return node.Kind() != NodeKind::MidiSequencer;
}

NodeState StateInBlock(const SignalNode& node) {
  // Tested before the counts, so a folded node that nothing uses is reported as Constant and not
  // as Unused.
  if (node.isConstant) return NodeState::Constant;
  if (node.emitCount == 0 && node.refCount == 0) return NodeState::Unused;
  return NodeState::Computed;
}

}  // namespace

const char* NodeKindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::Constant:
      return "constant";
    case NodeKind::MidiValue:
      return "midi value";
    case NodeKind::Seconds:
      return "sec";
    case NodeKind::Delta:
      return "delta";
    case NodeKind::Pitch:
      return "pitch";
    case NodeKind::Forward:
      return "forward";
    case NodeKind::Sum:
      return "+";
    case NodeKind::Product:
      return "*";
    case NodeKind::Compare:
      return "comp";
    case NodeKind::Abs:
      return "abs";
    case NodeKind::Average:
      return "average";
    case NodeKind::Delay:
      return "delay";
    case NodeKind::DelayTap:
      return "delay tap";
    case NodeKind::WaveGen:
      return "wavegen";
    case NodeKind::Transform:
      return "transform";
    case NodeKind::Sample:
      return "sample";
    case NodeKind::SampleChannel:
      return "sample channel";
    case NodeKind::InFile:
      return "infile";
    case NodeKind::ChannelSelect:
      return "channel";
    case NodeKind::WaveIn:
      return "indevice";
    case NodeKind::OutFile:
      return "outfile";
    case NodeKind::WaveOut:
      return "outdevice";
    case NodeKind::MidiSequencer:
      return "midi sequencer";
  }
  // Reached only for a value outside the cases above, since the switch has no default.
  return "node";
}

GraphDescription DescribeGraph(const CodeBuffer& code, const GraphNotes* notes, bool blockView) {
  const auto& nodes = code.Nodes();
  // How many nodes read each one, so that constants nobody reads (named numbers, whose uses
  // read copies) are left out.
  std::unordered_map<const SignalNode*, int> readers;
  std::vector<NodeDescription> descriptions(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // descriptions keeps the positions of nodes, including those not shown, and the loops below
    // rely on the shared index i.
    nodes[i]->Describe(descriptions[i]);
    for (const NodeInput& input : descriptions[i].inputs) ++readers[input.node];
  }
  GraphDescription graph;
  graph.blockView = blockView;
  if (notes != nullptr) graph.groups = notes->GroupLabels();
  std::unordered_map<const SignalNode*, std::size_t> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const SignalNode& node = *nodes[i];
    if (!IsShown(node)) continue;
    // A node that nobody reads has no entry yet; operator[] adds one with the count 0, so the test
    // works for it too.
    if (node.Kind() == NodeKind::Constant && readers[&node] == 0) continue;
    DescribedNode described;
    // The id uses the place in the code buffer's list, not in graph.nodes: if node 1 is left out,
    // the ids run n0, n2 while the indexes run 0, 1.
    described.id = std::string("n").append(std::to_string(i));
    described.kind = NodeKindName(node.Kind());
    // Only the arguments are moved out; the inputs are still needed by the last loop.
    described.arguments = std::move(descriptions[i].arguments);
    if (notes != nullptr) {
      const GraphNotes::Note& note = notes->Of(&node);
      described.names = note.names;
      described.arguments.insert(described.arguments.begin(), note.sources.begin(),
                                 note.sources.end());
      described.group = note.group;
    }
    described.isOutput = IsOutputKind(node.Kind());
    described.isSignal = node.Kind() != NodeKind::Pitch && node.Kind() != NodeKind::Delta &&
                         node.Kind() != NodeKind::Seconds;
    if (blockView) {
      described.state = StateInBlock(node);
      described.value = node.value;
    }
    // Taken before push_back, when the size equals the index the node is about to get.
    index[&node] = graph.nodes.size();
    graph.nodes.push_back(std::move(described));
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto reader = index.find(nodes[i].get());
    if (reader == index.end()) continue;
    for (const NodeInput& input : descriptions[i].inputs) {
      const auto from = index.find(input.node);
      // Drops inputs whose node is not shown, and null inputs, which are never in the index.
      if (from == index.end()) continue;
      DescribedNode& described = graph.nodes[reader->second];
      described.inputs.push_back({from->second, input.role, input.feedback});
      // A forward name shows the name it stands for.
      if (input.feedback) {
        const std::vector<std::string>& names = graph.nodes[from->second].names;
        described.arguments.insert(described.arguments.end(), names.begin(), names.end());
      }
    }
  }
  return graph;
}

}  // namespace kolt
