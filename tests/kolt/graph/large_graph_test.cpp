#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "kolt/graph/emission_stack.h"
#include "kolt/graph/loop_registers.h"
#include "tests/kolt/graph/both_backends.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using kolt::SignalNode;

// A graph of about `nodes` nodes: a chain in which every node reads the one before it, and only
// there, so that emission nests as deep as the chain is long; a feedback accumulator (a ramp)
// and a value changed inside the block feed it at its start and again and again along it, and
// a value changed inside the block is added at its end.
// The last value made by BuildChain: that of the graph the outcome keeps.
SignalNode* lateValue = nullptr;

void BuildChain(Graph& graph, int nodes) {
  std::mt19937 random(20261222);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto* control = graph.buffer.Make<kolt::MidiValueNode>(1000);
  graph.Change(control, 0, 17, -2500);
  std::vector<SignalNode*> chain{graph.Accumulator(311), control};
  while (static_cast<int>(graph.buffer.Nodes().size()) < nodes) {
    SignalNode* last = chain.back();
    SignalNode* made = nullptr;
    switch (pick(0, 4)) {
      case 0:
        made = graph.buffer.Make<kolt::SumNode>(last, graph.Raw(pick(-3000, 3000)));
        break;
      case 1:
        made = graph.buffer.Make<kolt::AbsNode>(last, pick(0, 1) == 1);
        break;
      case 2:
        made = graph.buffer.Make<kolt::ProductNode>(last, graph.Raw(pick(24000, 40000)));
        break;
      case 3: {
        // The mean of the chain and the ramp or the control value, each computed at its first
        // use and read from its slot after.
        SignalNode* tap = chain[static_cast<std::size_t>(pick(0, 1))];
        made = graph.buffer.Make<kolt::ProductNode>(graph.buffer.Make<kolt::SumNode>(last, tap),
                                                    graph.Raw(16384));
        break;
      }
      default:
        made = graph.buffer.Make<kolt::CompareNode>(last, graph.Raw(0), last,
                                                    graph.Raw(pick(-99, 99)));
        break;
    }
    chain.push_back(made);
  }
  // A value whose slot lies past 64 KiB of state, changed inside the block.
  auto* late = graph.buffer.Make<kolt::MidiValueNode>(700);
  graph.Change(late, 0, 40, -9000);
  graph.Output({graph.buffer.Make<kolt::SumNode>(chain.back(), late), chain[0]});
  lateValue = late;
}

// Far more nodes than fit the old 16-bit state offsets, nested deeper than the caller's stack
// holds: both backends write the same bytes and leave the same state.
TEST(LargeGraphTest, AHundredThousandNodeChainRunsTheSameOnBothBackends) {
  constexpr int kNodes = 100000;
  graph_harness::RunSettings settings;
  settings.blocks = 1;
  settings.blockLength = 64;
  settings.keepListings = false;
  const auto outcome = RunBoth([](Graph& graph) { BuildChain(graph, kNodes); }, settings);
  ASSERT_EQ(outcome.prepareStatus, 0);
  ASSERT_EQ(outcome.buildStatus, std::vector<std::int16_t>{0});
  EXPECT_GT(outcome.state.size(), std::size_t{kNodes});
  ASSERT_NE(lateValue, nullptr);
  EXPECT_GT(lateValue->valueSlot, 65536u);
  const std::vector<std::int16_t> samples = graph_harness::Output16(outcome);
  ASSERT_EQ(samples.size(), 128u);
  EXPECT_GT(std::set<std::int16_t>(samples.begin(), samples.end()).size(), 8u);
}

// The top two bits of the node's value: products by 1 keep bits 15 to 46, twice over.
SignalNode* TopBits(Graph& graph, SignalNode* node) {
  auto* once = graph.buffer.Make<kolt::ProductNode>(node, graph.Raw(1));
  return graph.buffer.Make<kolt::ProductNode>(once, graph.Raw(1));
}

// A wide graph of about `nodes` nodes: ramps (feedback accumulators, each read and advanced
// every sample) and values changed inside the block, then sums, products, compares and abs of
// earlier nodes picked at random, most of them near and some anywhere, so that many nodes are
// read again from their slots; two outputs, clipped to 16 bits: the sum of the last two nodes,
// and a slow ramp plus the top bits of the third last, so that not every sample clips.

void BuildWide(Graph& graph, int nodes) {
  std::mt19937 random(20261223);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::vector<SignalNode*> pool;
  for (int i = 0; i < 12; ++i) pool.push_back(graph.Accumulator(pick(-90000, 90000)));
  for (int i = 0; i < 6; ++i) {
    auto* value = graph.buffer.Make<kolt::MidiValueNode>(pick(-40000, 40000));
    graph.Change(value, 0, pick(1, 30), pick(-40000, 40000));
    graph.Change(value, 0, pick(31, 63), pick(-40000, 40000));
    pool.push_back(value);
  }
  auto any = [&] {
    const int last = static_cast<int>(pool.size()) - 1;
    return pool[static_cast<std::size_t>(pick(0, 3) == 0 ? pick(0, last)
                                                         : pick(std::max(0, last - 8), last))];
  };
  while (static_cast<int>(graph.buffer.Nodes().size()) < nodes) {
    SignalNode* made = nullptr;
    switch (pick(0, 4)) {
      case 0:
        made = graph.buffer.Make<kolt::SumNode>(any(), any());
        break;
      case 1:
        made = graph.buffer.Make<kolt::ProductNode>(any(), graph.Raw(pick(-40000, 40000)));
        break;
      case 2:
        made = graph.buffer.Make<kolt::ProductNode>(any(), any());
        break;
      case 3:
        made = graph.buffer.Make<kolt::CompareNode>(any(), any(), any(), any());
        break;
      default:
        made = graph.buffer.Make<kolt::AbsNode>(any(), pick(0, 1) == 1);
        break;
    }
    pool.push_back(made);
  }
  const std::size_t n = pool.size();
  graph.Output(
      {graph.buffer.Make<kolt::SumNode>(pool[n - 1], pool[n - 2]),
       graph.buffer.Make<kolt::SumNode>(graph.Accumulator(257), TopBits(graph, pool[n - 3]))});
}

// A hundred thousand nodes of every arithmetic kind over one block of 64 frames, whose loop
// has far more hot slots than registers: both backends write the same bytes and leave the
// same state.
TEST(LargeGraphTest, AHundredThousandNodeWideGraphRunsTheSameOnBothBackends) {
  constexpr int kNodes = 100000;
  graph_harness::RunSettings settings;
  settings.blocks = 1;
  settings.blockLength = 64;
  settings.keepListings = false;
  const auto outcome = RunBoth([](Graph& graph) { BuildWide(graph, kNodes); }, settings);
  ASSERT_EQ(outcome.prepareStatus, 0);
  ASSERT_EQ(outcome.buildStatus, std::vector<std::int16_t>{0});
  EXPECT_GT(kolt::HotStateSlots(outcome.graph->buffer.Emit().Operations(), 1000).size(), 4u);
  const std::vector<std::int16_t> samples = graph_harness::Output16(outcome);
  ASSERT_EQ(samples.size(), 128u);
  EXPECT_GT(std::set<std::int16_t>(samples.begin(), samples.end()).size(), 8u);
}

TEST(EmissionStackTest, RunsSmallGraphsHereAndLargeOnesOnAThreadOfTheirOwn) {
  const struct {
    std::size_t nodes;
    bool here;
  } cases[] = {{0, true},
               {kolt::kNodesOnCallerStack, true},
               {kolt::kNodesOnCallerStack + 1, false},
               {1000000, false}};
  for (const auto& c : cases) {
    const pthread_t caller = pthread_self();
    bool ran = false;
    bool here = false;
    kolt::RunWithStackForNodes(c.nodes, [&] {
      ran = true;
      here = pthread_equal(pthread_self(), caller) != 0;
    });
    EXPECT_TRUE(ran) << c.nodes;
    EXPECT_EQ(here, c.here) << c.nodes;
  }
}

TEST(EmissionStackTest, AnExceptionOfTheWorkReachesTheCaller) {
  for (std::size_t nodes : {std::size_t{10}, std::size_t{100000}}) {
    EXPECT_THROW(kolt::RunWithStackForNodes(nodes, [] { throw std::logic_error("node fault"); }),
                 std::logic_error)
        << nodes;
  }
}

}  // namespace
