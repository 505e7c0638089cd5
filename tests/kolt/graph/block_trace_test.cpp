#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/block_trace.h"
#include "kolt/graph/graph_description.h"
#include "kolt/graph/machine_code_backend.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wavegen_node.h"
#include "tests/kolt/graph/graph_harness.h"

namespace {

using graph_harness::Graph;
using kolt::BackendKind;
using kolt::BlockTrace;

// out = sine(step) * 0.5 + feedback: a node reached through another one's emission, a constant
// factor, and a forward name.
struct TracedGraph {
  explicit TracedGraph(BackendKind kind) : graph(kind) {
    auto* step = graph.buffer.Make<kolt::DeltaNode>(440.0f);
    sine = graph.buffer.Make<kolt::WaveGenNode>(kolt::WaveGenNode::kSine, step);
    product = graph.buffer.Make<kolt::ProductNode>(sine, graph.Constant(0.5));
    accumulator = graph.Accumulator(3);
    sum = graph.buffer.Make<kolt::SumNode>(product, accumulator);
    output = graph.Output({sum});
    EXPECT_EQ(graph.buffer.Prepare(64, 22050.0f, kolt::CodeBuffer::kClipEnabled), 0);
  }

  Graph graph;
  kolt::SignalNode* sine;
  kolt::SignalNode* product;
  kolt::SignalNode* accumulator;
  kolt::SignalNode* sum;
  kolt::SignalNode* output;
};

// The traced block names an emitting node for every operation (none only for the sample index
// advance the code buffer adds), and on machine code the parts and the operations' code cover
// the routine without a gap or an overlap.
TEST(BlockTrace, EveryOperationAndByteBelongsToOnePart) {
  for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
    if (kind == BackendKind::MachineCode && !kolt::MachineCodeSupported()) continue;
    SCOPED_TRACE(kind == BackendKind::MachineCode ? "machine code" : "interpreter");
    TracedGraph traced(kind);
    BlockTrace trace;
    traced.graph.buffer.TraceNextBlock(&trace);
    ASSERT_EQ(traced.graph.buffer.BuildBlock(64), 0);
    ASSERT_TRUE(trace.filled);
    ASSERT_EQ(trace.owners.size(), trace.operations.size());
    ASSERT_EQ(trace.operations, traced.graph.buffer.Emit().Operations());
    int sineOperations = 0;
    int withoutNode = 0;
    for (std::size_t i = 0; i < trace.operations.size(); ++i) {
      if (trace.owners[i] == traced.sine) ++sineOperations;
      if (trace.owners[i] == nullptr) {
        ++withoutNode;
        EXPECT_EQ(trace.operations[i].op, kolt::Op::AdvanceSampleIndex);
      }
    }
    // The phase is read, shifted and looked up, and advanced in the statement.
    EXPECT_GE(sineOperations, 4);
    EXPECT_EQ(withoutNode, 1);
    EXPECT_EQ(trace.routineSize, traced.graph.buffer.CodeOffset());
    if (kind != BackendKind::MachineCode) {
      EXPECT_TRUE(trace.code.empty());
      continue;
    }
    const kolt::RoutineLayout& layout = trace.layout;
    ASSERT_EQ(layout.operationStart.size(), trace.operations.size() + 1);
    std::vector<int> cover(trace.code.size(), 0);
    for (const kolt::RoutineSection& section : layout.sections) {
      for (std::size_t at = section.begin; at < section.end; ++at) ++cover.at(at);
    }
    for (std::size_t i = 0; i < trace.operations.size(); ++i) {
      ASSERT_LE(layout.operationStart[i], layout.operationStart[i + 1]);
      for (std::size_t at = layout.operationStart[i]; at < layout.operationStart[i + 1]; ++at) {
        ++cover.at(at);
      }
    }
    for (std::size_t at = 0; at < cover.size(); ++at) ASSERT_EQ(cover[at], 1) << "byte " << at;
    EXPECT_EQ(trace.code.size(), trace.routineSize);
  }
}

// A traced block is built in full even where it could reuse the routine of the block before,
// and builds the stream and routine size an untraced build makes, which computes the same
// samples; the next block is no longer traced.
TEST(BlockTrace, TracingChangesNoRoutine) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no machine code on this processor";
  TracedGraph plain(BackendKind::MachineCode);
  TracedGraph traced(BackendKind::MachineCode);
  for (int block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    BlockTrace trace;
    if (block == 1) traced.graph.buffer.TraceNextBlock(&trace);
    ASSERT_EQ(plain.graph.buffer.BuildBlock(64), 0);
    ASSERT_EQ(traced.graph.buffer.BuildBlock(64), 0);
    EXPECT_EQ(trace.filled, block == 1);
    EXPECT_EQ(plain.graph.buffer.Emit().Operations(), traced.graph.buffer.Emit().Operations());
    EXPECT_EQ(plain.graph.buffer.CodeOffset(), traced.graph.buffer.CodeOffset());
    EXPECT_EQ(plain.graph.buffer.EventTable(), traced.graph.buffer.EventTable());
    if (block == 1) {
      // Block 1 changes nothing, yet its trace holds the whole stream and routine.
      EXPECT_FALSE(trace.operations.empty());
      EXPECT_EQ(trace.code.size(), traced.graph.buffer.CodeOffset());
    }
    plain.graph.buffer.Execute(64);
    traced.graph.buffer.Execute(64);
    EXPECT_EQ(plain.graph.buffer.StateMemory(), traced.graph.buffer.StateMemory());
  }
  EXPECT_EQ(*plain.graph.sinks[0], *traced.graph.sinks[0]);
  EXPECT_FALSE(plain.graph.sinks[0]->empty());
}

// The neutral description: kinds, the feedback input of the forward name, the output, and in a
// block view the constant factor folded.
TEST(BlockTrace, DescriptionFollowsTheNodes) {
  TracedGraph traced(BackendKind::Interpreter);
  ASSERT_EQ(traced.graph.buffer.BuildBlock(64), 0);
  const kolt::GraphDescription graph = kolt::DescribeGraph(traced.graph.buffer, nullptr, true);
  int feedback = 0;
  int outputs = 0;
  for (const kolt::DescribedNode& node : graph.nodes) {
    for (const auto& input : node.inputs) {
      if (!input.feedback) continue;
      ++feedback;
      EXPECT_EQ(node.kind, "forward");
      EXPECT_EQ(graph.nodes[input.from].kind, "+");
    }
    if (node.isOutput) {
      ++outputs;
      EXPECT_EQ(node.kind, "outfile");
      ASSERT_EQ(node.inputs.size(), 1u);
      EXPECT_EQ(graph.nodes[node.inputs[0].from].kind, "+");
    }
    if (node.kind == "constant") {
      EXPECT_EQ(node.state, kolt::NodeState::Constant);
    }
    if (node.kind == "wavegen") {
      EXPECT_EQ(node.state, kolt::NodeState::Computed);
    }
  }
  EXPECT_EQ(feedback, 1);
  EXPECT_EQ(outputs, 1);
}

}  // namespace
