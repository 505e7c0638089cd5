#include <gtest/gtest.h>

#include "kolt/graph/loop_registers.h"
#include "tests/kolt/graph/both_backends.h"
#include "tests/kolt/graph/random_graph.h"

namespace {

using graph_harness::Graph;
using graph_harness::RandomGraph;
using graph_harness::RunBoth;

// Runs the random graph of `seed` with up to `maxNodes` computed nodes on both backends, which
// must agree on every byte written and the whole StateMemory; on a difference, fails with the
// first block's code. Answers how many state slots of the last block's stream could live in
// registers across its loop.
std::size_t ExpectBackendsAgree(std::uint32_t seed, int maxNodes) {
  RandomGraph settingsSource(seed, maxNodes);
  const graph_harness::RunSettings settings = settingsSource.Settings();
  const auto outcome =
      RunBoth(graph_harness::RandomGraphBuilder<RandomGraph>(settings, seed, maxNodes), settings);
  EXPECT_EQ(outcome.prepareStatus, 0) << "seed " << seed;
  EXPECT_FALSE(outcome.written.empty()) << "seed " << seed;
  if (!outcome.written.empty()) {
    EXPECT_FALSE(outcome.written[0].empty()) << "seed " << seed;
  }
  if (testing::Test::HasFailure()) {
    graph_harness::RunSettings listed = settings;
    listed.keepListings = true;
    const auto again = graph_harness::Run(
        kolt::BackendKind::Interpreter,
        graph_harness::RandomGraphBuilder<RandomGraph>(listed, seed, maxNodes), listed);
    std::string listing;
    for (const std::string& line : again.listings[0]) listing += line + "\n";
    ADD_FAILURE() << "backends differ for seed " << seed << "; the first block's code:\n"
                  << listing;
    return 0;
  }
  return kolt::HotStateSlots(outcome.graph->buffer.Emit().Operations(), 1000).size();
}

// Random graphs of every node type of the arithmetic core, with control values changing inside
// blocks, run on both backends: every byte written and the whole StateMemory must agree.
TEST(RandomGraphTest, BackendsAgreeOnRandomGraphs) {
  constexpr std::uint32_t kFirstSeed = 20240601;
  constexpr int kGraphs = 400;
  for (int i = 0; i < kGraphs; ++i) {
    ExpectBackendsAgree(kFirstSeed + static_cast<std::uint32_t>(i), 40);
    if (HasFailure()) return;
  }
}

// Graphs of up to 600 nodes, whose loops have more state slots that could live in registers
// than there are registers, so that the machine code keeps some slots in registers and leaves
// the rest in memory, and smaller ones whose slots all fit.
TEST(RandomGraphTest, BackendsAgreeOnLargeRandomGraphs) {
  constexpr std::uint32_t kFirstSeed = 20261222;
  constexpr int kGraphs = 100;
  int overflowing = 0;
  int fitting = 0;
  for (int i = 0; i < kGraphs; ++i) {
    const std::size_t hot = ExpectBackendsAgree(kFirstSeed + static_cast<std::uint32_t>(i), 600);
    if (HasFailure()) return;
    if (hot > 4) ++overflowing;
    if (hot >= 1 && hot <= 4) ++fitting;
  }
  EXPECT_GT(overflowing, kGraphs / 4);
  EXPECT_GT(fitting, 0);
}

}  // namespace
