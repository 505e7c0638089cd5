/*
 * Writes a described graph as DOT text. GraphDotText puts out the picture's settings, then a
 * cluster for each group that has nodes, then the ungrouped nodes, the edges and the rank of the
 * outputs. NodeLine and EdgeLine each make one statement, and the labels they carry pass through
 * Quoted.
 */
#include "kolt/view/graph_dot.h"

#include <cstddef>

#include "kolt/graph/node_description.h"

namespace kolt {

namespace {

// A text inside double quotes of DOT, where "\n" ends a centred line.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so that a name such as a"b cannot end the
    // string early.
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

std::string NodeLabel(const DescribedNode& node, bool blockView) {
  std::string label;
  for (const std::string& name : node.names) label += name + " = ";
  label += node.kind;
  for (const std::string& argument : node.arguments) label += "\n" + argument;
  // Shows what a signal node was folded to; nodes whose kind is already "constant" are left out.
  if (blockView && node.state == NodeState::Constant && node.isSignal && node.kind != "constant") {
    label += "\n= " + SignalValueText(node.value);
  }
  if (blockView && node.state == NodeState::Unused) label += "\n(no code)";
  return label;
}

std::string NodeLine(const DescribedNode& node, bool blockView) {
  std::string line = node.id + " [label=" + Quoted(NodeLabel(node, blockView));
  if (node.isOutput) line += ", shape=box3d";
  if (node.kind == "constant" || node.kind == "midi value") line += ", shape=ellipse";
  if (blockView && node.state != NodeState::Computed) {
    line += ", style=filled, fillcolor=gray90, color=gray60, fontcolor=gray45";
  }
  return line + "];\n";
}

std::string EdgeLine(const GraphDescription& graph, const DescribedNode& reader,
                     const DescribedNode::Input& input) {
  // An input names its source by index into graph.nodes, so that index must be in range.
  std::string line = graph.nodes[input.from].id + " -> " + reader.id;
  std::string attributes;
  if (!input.role.empty()) attributes += "label=" + Quoted(input.role);
  if (input.feedback) {
    if (!attributes.empty()) attributes += ", ";
    attributes += "style=dashed, color=firebrick, constraint=false";
  }
  if (!attributes.empty()) line += " [" + attributes + "]";
  return line + ";\n";
}

}  // namespace

std::string GraphDotText(const GraphDescription& graph, const std::string& title) {
  std::string text = "digraph kolt {\n";
  text += "  label=" + Quoted(title) + ";\n";
  text += "  labelloc=t;\n";
  text += "  node [shape=box, fontname=\"Helvetica\", fontsize=11];\n";
  text += "  edge [fontname=\"Helvetica\", fontsize=9];\n";
  for (std::size_t group = 0; group < graph.groups.size(); ++group) {
    // Collected before the cluster is opened, so that a group without nodes leaves no empty frame.
    std::string members;
    for (const DescribedNode& node : graph.nodes) {
      if (node.group == static_cast<int>(group))
        members += "    " + NodeLine(node, graph.blockView);
    }
    if (members.empty()) continue;
    // Graphviz draws a subgraph as a frame only if its name begins with "cluster"; group 0 becomes
    // cluster_1.
    text += "  subgraph cluster_" + std::to_string(group + 1) + " {\n";
    text += "    label=" + Quoted(graph.groups[group]) + ";\n";
    text += "    style=rounded;\n";
    text += members;
    text += "  }\n";
  }
  std::string outputs;
  for (const DescribedNode& node : graph.nodes) {
    // Nodes with a valid group were written in their cluster. Any other number, such as -1, puts
    // the node at the top level, and only outputs found here join the sink rank.
    if (node.group >= 0 && node.group < static_cast<int>(graph.groups.size())) continue;
    text += "  " + NodeLine(node, graph.blockView);
    if (node.isOutput) outputs += " " + node.id + ";";
  }
  // Edges stand outside the clusters, because naming a node inside a subgraph would make it a
  // member there.
  for (const DescribedNode& node : graph.nodes) {
    for (const DescribedNode::Input& input : node.inputs)
      text += "  " + EdgeLine(graph, node, input);
  }
  if (!outputs.empty()) text += "  { rank=sink;" + outputs + " }\n";
  return text + "}\n";
}

}  // namespace kolt
