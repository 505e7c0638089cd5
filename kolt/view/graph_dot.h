#pragma once

#include <string>

#include "kolt/graph/graph_description.h"

namespace kolt {

// The graph as Graphviz DOT text: a box per node with its kind, names and arguments, arrows
// from inputs to readers (feedback arrows dashed and kept out of the ranking, so that they run
// back up the picture), each voice block a labelled cluster, outputs on the bottom rank. In a
// block view the nodes that are constant or not computed in the block are grey, constants
// showing their folded values. `title` labels the whole picture.
std::string GraphDotText(const GraphDescription& graph, const std::string& title);

}  // namespace kolt
