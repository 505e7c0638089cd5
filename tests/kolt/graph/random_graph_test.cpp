#include <gtest/gtest.h>

#include "tests/kolt/graph/both_backends.h"
#include "tests/kolt/graph/random_graph.h"

namespace {

using graph_harness::Graph;
using graph_harness::RandomGraph;
using graph_harness::RunBoth;

// Random graphs of every node type of the arithmetic core, with control values changing inside
// blocks, run on both backends: every byte written and the whole StateMemory must agree.
TEST(RandomGraphTest, BackendsAgreeOnRandomGraphs) {
  constexpr std::uint32_t kFirstSeed = 20240601;
  constexpr int kGraphs = 400;
  for (int i = 0; i < kGraphs; ++i) {
    const std::uint32_t seed = kFirstSeed + static_cast<std::uint32_t>(i);
    RandomGraph settingsSource(seed);
    const graph_harness::RunSettings settings = settingsSource.Settings();
    const auto outcome = RunBoth(
        [&](Graph& graph) {
          RandomGraph random(seed);
          random.Settings();
          random.Build(graph, settings);
        },
        settings);
    ASSERT_EQ(outcome.prepareStatus, 0) << "seed " << seed;
    ASSERT_FALSE(outcome.written.empty()) << "seed " << seed;
    ASSERT_FALSE(outcome.written[0].empty()) << "seed " << seed;
    if (HasFailure()) {
      graph_harness::RunSettings listed = settings;
      listed.keepListings = true;
      const auto again = graph_harness::Run(
          kolt::BackendKind::Interpreter,
          [&](Graph& graph) {
            RandomGraph random(seed);
            random.Settings();
            random.Build(graph, listed);
          },
          listed);
      std::string listing;
      for (const std::string& line : again.listings[0]) listing += line + "\n";
      FAIL() << "backends differ for seed " << seed << "; the first block's code:\n" << listing;
    }
  }
}

}  // namespace
