#pragma once

#include <cstddef>
#include <functional>

namespace kolt {

// Emission recurses through the inputs of every node used once, whose code goes inline into
// its consumer's, so a chain of n nodes takes stack in proportion to n. Runs `work` where that
// fits: on the calling thread for a graph of up to kNodesOnCallerStack nodes, else on a thread
// of its own, with a stack reserved for `nodes` nodes, that the caller waits for. An exception
// thrown by `work` reaches the caller; a thread that cannot be made throws std::bad_alloc.
void RunWithStackForNodes(std::size_t nodes, const std::function<void()>& work);

inline constexpr std::size_t kNodesOnCallerStack = 2048;

}  // namespace kolt
