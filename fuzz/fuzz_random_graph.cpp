#include <cstddef>
#include <cstdint>

#include "tests/kolt/graph/random_graph.h"

// Builds a random graph from the input and runs it on the machine code and on the interpreter;
// any difference in the bytes written or in StateMemory is a fault of a backend.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t seed = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
  const int maxNodes = size > 0 ? 1 + data[0] % 64 : 8;

  graph_harness::RandomGraph settingsSource(seed, maxNodes);
  const graph_harness::RunSettings settings = settingsSource.Settings();
  auto build = [&](graph_harness::Graph& graph) {
    graph_harness::RandomGraph random(seed, maxNodes);
    random.Settings();
    random.Build(graph, settings);
  };
  const auto machine = graph_harness::Run(kolt::BackendKind::MachineCode, build, settings);
  const auto interpreted = graph_harness::Run(kolt::BackendKind::Interpreter, build, settings);
  if (machine.prepareStatus != interpreted.prepareStatus ||
      machine.buildStatus != interpreted.buildStatus || machine.written != interpreted.written ||
      machine.state != interpreted.state || machine.tables != interpreted.tables) {
    __builtin_trap();
  }
  return 0;
}
