// Prints one line per graph with a hash of the operation streams and event tables of its blocks
// and a hash of the machine code routines built from them, for random graphs, random graphs of
// sources, the graph benchmark's accumulator graphs and sums of products large enough that
// their sample loop is split. Run it from two builds and compare the outputs to show that a
// change to the translator, the encoder or the analyses keeps every routine byte for byte:
//   build-a/tests/kolt/graph/routine_hashes > a.txt; build-b/.../routine_hashes > b.txt
//   cmp a.txt b.txt
// Every block is built in full, and its routine by a machine code backend of its own, as
// CodeBuffer builds it (the same backend is kept from block to block).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kolt/graph/machine_code_backend.h"
#include "tests/kolt/graph/random_graph.h"
#include "tests/kolt/graph/random_sources_graph.h"

namespace {

using graph_harness::Graph;
using graph_harness::GraphBuilder;
using graph_harness::RunSettings;

// FNV-1a, 64 bits.
struct Hash {
  std::uint64_t value = 1469598103934665603ull;
  void Add(const void* bytes, std::size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
};

void PrintHashes(const std::string& name, const GraphBuilder& build, const RunSettings& settings) {
  Graph graph(kolt::BackendKind::MachineCode);
  build(graph);
  if (!graph.changes.empty()) {
    graph.Script([&graph](int block) {
      for (const Graph::Timed& change : graph.changes) {
        if (change.block == block) change.node->SetValueAt(change.value, change.time);
      }
    });
  }
  graph.buffer.SetRebuildMode(kolt::RebuildMode::Full);
  Hash stream;
  Hash code;
  kolt::MachineCodeBackend backend;
  if (graph.buffer.Prepare(settings.blockLength, settings.sampleRate, settings.options) == 0) {
    for (int block = 0; block < settings.blocks; ++block) {
      const std::int16_t status = graph.buffer.BuildBlock(settings.blockLength);
      stream.Add(&status, sizeof status);
      if (status != 0) continue;
      for (const std::string& line : graph.buffer.Emit().Listing()) {
        stream.Add(line.data(), line.size());
      }
      const std::vector<std::uint8_t>& table = graph.buffer.EventTable();
      stream.Add(table.data(), table.size());
      backend.Build(graph.buffer.Emit(), table);
      code.Add(backend.Code().data(), backend.Code().size());
      graph.buffer.Execute(settings.blockLength);
    }
  }
  std::printf("%s stream %016llx code %016llx\n", name.c_str(),
              static_cast<unsigned long long>(stream.value),
              static_cast<unsigned long long>(code.value));
}

// Groups of eight products of accumulators, each group summed into an output, with a control
// value that changes at the start of every block, as in the graph benchmark.
void AccumulatorGroups(Graph& graph, int groups, int blocks) {
  for (int k = 0; k < groups; ++k) {
    kolt::SignalNode* sum = nullptr;
    for (int i = 0; i < 8; ++i) {
      kolt::SignalNode* product =
          kolt::Multiply(graph.Accumulator(100 + i),
                         kolt::Multiply(graph.Accumulator(7 * i + 1), graph.Raw(9830)));
      sum = sum ? kolt::Add(sum, product) : product;
    }
    graph.Output({sum});
  }
  auto* control = graph.buffer.Make<kolt::MidiValueNode>(0);
  graph.Output({control});
  for (int block = 0; block < blocks; ++block) graph.Change(control, block, 0, 100 * block + 1);
}

// The sum of n products of two accumulators each.
void SumOfProducts(Graph& graph, int n) {
  kolt::SignalNode* sum = nullptr;
  for (int i = 0; i < n; ++i) {
    kolt::SignalNode* product =
        kolt::Multiply(graph.Accumulator(1000 + 13 * i), graph.Accumulator(77 * i + 5));
    sum = sum ? kolt::Add(sum, product) : product;
  }
  graph.Output({sum});
}

}  // namespace

int main(int argc, char** argv) {
  // The random sources stream a file of fixed bytes, written into the working folder for the
  // run.
  const std::string input = "routine_hashes_input.raw";
  if (std::FILE* file = std::fopen(input.c_str(), "wb")) {
    std::uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
      x = x * 1103515245u + 12345u;
      std::fputc(static_cast<int>(x >> 24), file);
    }
    std::fclose(file);
  }
  const std::vector<std::string> files = {input};
  const std::uint32_t seeds = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 400;
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    graph_harness::RandomGraph random(seed, seed % 4 == 0 ? 600 : 40);
    RunSettings settings = random.Settings();
    settings.blocks = 3;
    PrintHashes(
        "random " + std::to_string(seed), [&](Graph& g) { random.Build(g, settings); }, settings);
  }
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    graph_harness::RandomSourcesGraph random(seed, files);
    const RunSettings settings = random.Settings();
    PrintHashes(
        "sources " + std::to_string(seed), [&](Graph& g) { random.Build(g, settings); }, settings);
  }
  for (int groups : {1, 8, 12, 60, 200}) {
    RunSettings settings;
    settings.blocks = 3;
    settings.blockLength = 8192;
    PrintHashes(
        "groups " + std::to_string(groups),
        [&](Graph& g) { AccumulatorGroups(g, groups, settings.blocks); }, settings);
  }
  for (int n : {64, 1024, 4096}) {
    RunSettings settings;
    settings.blocks = 2;
    settings.blockLength = 512;
    PrintHashes(
        "products " + std::to_string(n), [&](Graph& g) { SumOfProducts(g, n); }, settings);
  }
  std::remove(input.c_str());
  return 0;
}
