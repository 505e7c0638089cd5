#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kolt/graph/block_trace.h"
#include "kolt/graph/loop_split.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wavegen_node.h"
#include "tests/kolt/graph/both_backends.h"
#include "tests/kolt/graph/random_graph.h"
#include "tests/kolt/graph/random_sources_graph.h"
#include "tests/support/scratch_dir.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using kolt::Emitter;

// Whether the machine code of the outcome's last block has a split loop: the plan the backend
// makes from the stream it was given.
bool WasSplit(const graph_harness::Outcome& outcome, std::uint32_t samples) {
  const kolt::Emitter& emitter = outcome.graph->buffer.Emit();
  return !kolt::PlanLoopSplit(emitter.Operations(), samples, kolt::BackendLoopSplitLimits())
              .cuts.empty();
}

// Loops split wherever a cut is legal, parts of a few operations each: random graphs of every
// node type, with values changing inside blocks (so that blocks have several runs) and blocks
// of many sub-blocks, run the same on both backends.
TEST(SplitLoopTest, RandomGraphsCutEverywhereRunTheSameOnBothBackends) {
  const kolt::ScopedLoopSplitLimits limits({0, 24});
  constexpr int kGraphs = 300;
  int split = 0;
  for (int i = 0; i < kGraphs; ++i) {
    const std::uint32_t seed = 7100000 + static_cast<std::uint32_t>(i);
    graph_harness::RandomGraph settingsSource(seed, 80);
    graph_harness::RunSettings settings = settingsSource.Settings();
    settings.blockLength = 1 + static_cast<int>(seed % 300);
    const auto outcome =
        RunBoth(graph_harness::RandomGraphBuilder<graph_harness::RandomGraph>(settings, seed, 80),
                settings);
    ASSERT_EQ(outcome.prepareStatus, 0) << "seed " << seed;
    if (HasFailure()) FAIL() << "backends differ for seed " << seed;
    if (WasSplit(outcome, static_cast<std::uint32_t>(settings.blockLength))) ++split;
  }
  EXPECT_GT(split, kGraphs / 2);
}

TEST(SplitLoopTest, RandomGraphsOfSourcesCutEverywhereRunTheSameOnBothBackends) {
  const kolt::ScopedLoopSplitLimits limits({0, 24});
  testing_support::ScratchDir scratch;
  std::mt19937 rng(99);
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    std::string bytes(static_cast<std::size_t>(700 + 1500 * i), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    files.push_back(scratch.Write("stream" + std::to_string(i) + ".raw", bytes));
  }
  constexpr int kGraphs = 300;
  int split = 0;
  for (int i = 0; i < kGraphs; ++i) {
    const std::uint32_t seed = 7200000 + static_cast<std::uint32_t>(i);
    graph_harness::RandomSourcesGraph settingsSource(seed, files);
    const graph_harness::RunSettings settings = settingsSource.Settings();
    const auto outcome = RunBoth(
        graph_harness::RandomGraphBuilder<graph_harness::RandomSourcesGraph>(settings, seed, files),
        settings);
    ASSERT_EQ(outcome.prepareStatus, 0) << "seed " << seed;
    if (HasFailure()) FAIL() << "backends differ for seed " << seed;
    if (WasSplit(outcome, static_cast<std::uint32_t>(settings.blockLength))) ++split;
  }
  EXPECT_GT(split, kGraphs / 3);
}

// At the backend's own limits: 4096 summed sines, a value changed inside each block added to
// the sum, blocks of several runs and sub-blocks.
TEST(SplitLoopTest, FourThousandSinesSplitAtTheBackendsLimitsRunTheSameOnBothBackends) {
  constexpr int kSines = 4096;
  graph_harness::RunSettings settings;
  settings.blocks = 3;
  settings.blockLength = 300;
  settings.keepListings = false;
  const auto outcome = RunBoth(
      [](Graph& graph) {
        auto* control = graph.buffer.Make<kolt::MidiValueNode>(1000);
        graph.Change(control, 0, 37, -2500);
        graph.Change(control, 1, 130, 4000);
        graph.Change(control, 2, 250, 99);
        kolt::SignalNode* sum = control;
        for (int i = 0; i < kSines; ++i) {
          auto* sine = graph.buffer.Make<kolt::WaveGenNode>(kolt::WaveGenNode::kSine,
                                                            graph.Raw(1000003 * (1 + i % 700)));
          sum = graph.buffer.Make<kolt::SumNode>(sum, sine);
        }
        graph.Output({graph.buffer.Make<kolt::ProductNode>(sum, graph.Raw(1200))});
      },
      settings);
  ASSERT_EQ(outcome.prepareStatus, 0);
  EXPECT_TRUE(WasSplit(outcome, 300));
  const std::vector<std::int16_t> samples = graph_harness::Output16(outcome);
  ASSERT_EQ(samples.size(), 900u);
}

// The same stream in blocks of changing lengths: a routine built for a short block gets the
// table of a longer one, for which it is built again.
TEST(SplitLoopTest, ASplitRoutineServesBlocksOfChangingLengths) {
  auto run = [](kolt::BackendKind kind) {
    Graph graph(kind);
    kolt::SignalNode* sum = graph.Raw(5);
    for (int i = 0; i < 4096; ++i) {
      auto* sine = graph.buffer.Make<kolt::WaveGenNode>(kolt::WaveGenNode::kSine,
                                                        graph.Raw(999331 * (1 + i % 611)));
      sum = graph.buffer.Make<kolt::SumNode>(sum, sine);
    }
    graph.Output({graph.buffer.Make<kolt::ProductNode>(sum, graph.Raw(900))});
    EXPECT_EQ(graph.buffer.Prepare(300, 22050.0f, kolt::CodeBuffer::kClipEnabled), 0);
    for (int length : {40, 300, 7, 300, 65}) {
      EXPECT_EQ(graph.buffer.BuildBlock(length), 0);
      graph.buffer.Execute(length);
    }
    return std::make_pair(*graph.sinks[0], graph.buffer.StateMemory());
  };
  const auto interpreted = run(kolt::BackendKind::Interpreter);
  const auto machine = run(kolt::BackendKind::MachineCode);
  EXPECT_EQ(machine.first.size(), 2u * (40 + 300 + 7 + 300 + 65));
  EXPECT_EQ(machine.first, interpreted.first);
  EXPECT_EQ(machine.second, interpreted.second);
}

// The listing's layout of a split routine: the parts' sections and the code of every
// operation, found by the stream's index, cover the routine once, and tracing changes nothing.
TEST(SplitLoopTest, TheLayoutOfASplitRoutineCoversEveryByteOnce) {
  const kolt::ScopedLoopSplitLimits limits({0, 40});
  auto build = [](Graph& graph) {
    kolt::SignalNode* sum = graph.Raw(1);
    for (int i = 0; i < 20; ++i) {
      auto* sine = graph.buffer.Make<kolt::WaveGenNode>(kolt::WaveGenNode::kSine,
                                                        graph.Raw(7777777 * (1 + i)));
      sum = graph.buffer.Make<kolt::SumNode>(sum, sine);
    }
    graph.Output({sum});
    EXPECT_EQ(graph.buffer.Prepare(64, 22050.0f, kolt::CodeBuffer::kClipEnabled), 0);
  };
  Graph plain(kolt::BackendKind::MachineCode);
  Graph traced(kolt::BackendKind::MachineCode);
  build(plain);
  build(traced);
  kolt::BlockTrace trace;
  traced.buffer.TraceNextBlock(&trace);
  ASSERT_EQ(plain.buffer.BuildBlock(64), 0);
  ASSERT_EQ(traced.buffer.BuildBlock(64), 0);
  ASSERT_TRUE(trace.filled);
  EXPECT_EQ(trace.routineSize, plain.buffer.CodeOffset());
  const kolt::RoutineLayout& layout = trace.layout;
  const std::size_t n = trace.operations.size();
  ASSERT_EQ(layout.operationStart.size(), n + 1);
  ASSERT_EQ(layout.operationEnd.size(), n);
  std::vector<int> cover(trace.code.size(), 0);
  int parts = 0;
  for (const kolt::RoutineSection& section : layout.sections) {
    if (std::string(section.name).find("split loop part: carried registers saved") == 0) ++parts;
    for (std::size_t at = section.begin; at < section.end; ++at) ++cover.at(at);
  }
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_LE(layout.operationStart[i], layout.OperationEnd(i));
    for (std::size_t at = layout.operationStart[i]; at < layout.OperationEnd(i); ++at) {
      ++cover.at(at);
    }
  }
  for (std::size_t at = 0; at < cover.size(); ++at) ASSERT_EQ(cover[at], 1) << "byte " << at;
  EXPECT_GT(parts, 4);
  // The phase advance of a sine is its last operation, now beside the phase's load.
  std::size_t phaseLoad = n;
  for (std::size_t i = 0; i < n && phaseLoad == n; ++i) {
    if (trace.operations[i].op == kolt::Op::Load && trace.operations[i].target == Emitter::B) {
      phaseLoad = i;
    }
  }
  ASSERT_LT(phaseLoad, n);
  std::size_t advance = n;
  for (std::size_t i = 0; i < n; ++i) {
    const kolt::Operation& operation = trace.operations[i];
    if (operation.op == kolt::Op::AddToMemory &&
        operation.memory == trace.operations[phaseLoad].source.memory) {
      advance = i;
    }
  }
  ASSERT_LT(advance, n);
  EXPECT_EQ(layout.operationStart[advance], layout.OperationEnd(phaseLoad));
}

}  // namespace
