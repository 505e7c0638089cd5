#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/kolt/graph/both_backends.h"
#include "tests/kolt/graph/random_sources_graph.h"
#include "tests/support/scratch_dir.h"

namespace {

using graph_harness::Graph;
using graph_harness::RandomSourcesGraph;
using graph_harness::RunBoth;

// Random graphs of sound sources and processors mixed with the arithmetic nodes, with control
// values and triggers changing inside blocks, run on both backends: every byte written and the
// whole StateMemory must agree.
TEST(RandomSourcesGraphTest, BackendsAgreeOnRandomGraphsOfSources) {
  testing_support::ScratchDir scratch;
  std::mt19937 rng(4242);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    std::string bytes(static_cast<std::size_t>(500 + 1700 * i), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    files.push_back(scratch.Write("stream" + std::to_string(i) + ".raw", bytes));
  }
  constexpr std::uint32_t kFirstSeed = 880000;
  constexpr int kGraphs = 600;
  for (int i = 0; i < kGraphs; ++i) {
    const std::uint32_t seed = kFirstSeed + static_cast<std::uint32_t>(i);
    RandomSourcesGraph settingsSource(seed, files);
    const graph_harness::RunSettings settings = settingsSource.Settings();
    const auto outcome = RunBoth(
        graph_harness::RandomGraphBuilder<RandomSourcesGraph>(settings, seed, files), settings);
    ASSERT_EQ(outcome.prepareStatus, 0) << "seed " << seed;
    ASSERT_FALSE(outcome.written.empty()) << "seed " << seed;
    ASSERT_FALSE(outcome.written[0].empty()) << "seed " << seed;
    if (HasFailure()) FAIL() << "backends differ for seed " << seed;
  }
}

}  // namespace
