#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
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

// Over eight blocks in hold windows of one to three blocks, a run that reuses its routines where
// it can makes the streams, event tables, output and state of a run that builds every block in
// full, block for block; the interpreter, checking every reused block, writes the same.
TEST(RandomSourcesGraphTest, ReusingRunsMakeTheFullBuildsStreamsAcrossHoldWindows) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> files{scratch.Write("short.raw", std::string(300, '\x51')),
                                       scratch.Write("long.raw", std::string(2500, '\x2b'))};
  for (std::uint32_t seed = 990000; seed < 990300; ++seed) {
    RandomSourcesGraph settingsSource(seed, files);
    graph_harness::RunSettings settings = settingsSource.Settings();
    settings.blocks = 8;
    settings.keepListings = true;
    settings.holdSamples = settings.blockLength * static_cast<std::int32_t>(1 + seed % 3);
    const auto build = graph_harness::RandomGraphBuilder<RandomSourcesGraph>(settings, seed, files);
    settings.rebuild = kolt::RebuildMode::Changes;
    const auto changes = graph_harness::Run(kolt::BackendKind::MachineCode, build, settings);
    settings.rebuild = kolt::RebuildMode::Full;
    const auto full = graph_harness::Run(kolt::BackendKind::MachineCode, build, settings);
    settings.rebuild = kolt::RebuildMode::Checked;
    const auto checked = graph_harness::Run(kolt::BackendKind::Interpreter, build, settings);
    ASSERT_EQ(full.prepareStatus, 0) << "seed " << seed;
    EXPECT_EQ(changes.listings, full.listings) << "seed " << seed;
    EXPECT_EQ(changes.tables, full.tables) << "seed " << seed;
    EXPECT_EQ(changes.written, full.written) << "seed " << seed;
    EXPECT_EQ(changes.state, full.state) << "seed " << seed;
    EXPECT_EQ(checked.written, full.written) << "seed " << seed;
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

// The code buffer calls EmitStatement only for the nodes whose HasStatement says yes: a node
// that says no must emit nothing there, in any state a block leaves it in. Every kind that says
// no is met among the random graphs.
TEST(RandomSourcesGraphTest, NodesWithoutAStatementEmitNoneInAnyBlock) {
  testing_support::ScratchDir scratch;
  const std::vector<std::string> files{scratch.Write("stream.raw", std::string(3000, '\x35'))};
  std::set<kolt::NodeKind> seen;
  for (std::uint32_t seed = 770000; seed < 770150; ++seed) {
    RandomSourcesGraph random(seed, files);
    const graph_harness::RunSettings settings = random.Settings();
    Graph graph(kolt::BackendKind::Interpreter);
    random.Build(graph, settings);
    ASSERT_EQ(graph.buffer.Prepare(settings.blockLength, settings.sampleRate, settings.options), 0);
    for (int block = 0; block < 2; ++block) {
      ASSERT_EQ(graph.buffer.BuildBlock(settings.blockLength), 0) << "seed " << seed;
      for (const auto& node : graph.buffer.Nodes()) {
        if (node->HasStatement()) continue;
        seen.insert(node->Kind());
        // A node emits into the buffer's emitter, which still holds the block's stream.
        const std::size_t before = graph.buffer.Emit().Operations().size();
        const std::int32_t emitCount = node->emitCount;
        node->emitCount = std::max(emitCount, 1);
        node->EmitStatement();
        node->emitCount = emitCount;
        EXPECT_EQ(graph.buffer.Emit().Operations().size(), before)
            << "seed " << seed << ", node kind " << static_cast<int>(node->Kind());
      }
      graph.buffer.Execute(settings.blockLength);
    }
  }
  for (kolt::NodeKind kind :
       {kolt::NodeKind::Constant, kolt::NodeKind::MidiValue, kolt::NodeKind::Seconds,
        kolt::NodeKind::Delta, kolt::NodeKind::Pitch, kolt::NodeKind::Forward, kolt::NodeKind::Sum,
        kolt::NodeKind::Product, kolt::NodeKind::Compare, kolt::NodeKind::Abs,
        kolt::NodeKind::Average, kolt::NodeKind::Delay, kolt::NodeKind::DelayTap,
        kolt::NodeKind::Transform, kolt::NodeKind::SampleChannel, kolt::NodeKind::ChannelSelect}) {
    EXPECT_TRUE(seen.count(kind)) << "no node of kind " << static_cast<int>(kind);
  }
}

}  // namespace
