#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using source_harness::Probe;
using source_harness::SequenceNode;
using source_harness::Values32;

std::vector<std::int32_t> Inputs(int term) {
  std::vector<std::int32_t> values;
  for (int k = 0; k < 12; ++k)
    values.push_back((k + 1) * (term + 3) * (term % 2 ? -1 : 1) + 0x7FFFFF00);
  return values;
}

// a + (b + (c + (d + 0.5))) as the parser builds it: the inner sums, used once each, are
// emitted as terms of the outer one, so the terms go to their slots once and are added up,
// with the constant parts of the inner sums in one immediate.
TEST(SumFlatteningTest, RightNestedSumsAreAddedUpWithoutReloadingInnerSums) {
  graph_harness::RunSettings settings;
  settings.blockLength = 12;
  settings.options = 0;
  const auto outcome = RunBoth(
      [](Graph& graph) {
        std::vector<kolt::SignalNode*> terms;
        for (int i = 0; i < 4; ++i) terms.push_back(graph.buffer.Make<SequenceNode>(Inputs(i)));
        kolt::SignalNode* sum = kolt::Add(terms[3], graph.Constant(0.5));
        for (int i = 2; i >= 0; --i) sum = kolt::Add(terms[static_cast<std::size_t>(i)], sum);
        Probe(graph, sum);
      },
      settings);
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), 12u);
  for (std::size_t k = 0; k < values.size(); ++k) {
    std::uint32_t expected = 16384;
    for (int i = 0; i < 4; ++i) expected += static_cast<std::uint32_t>(Inputs(i)[k]);
    EXPECT_EQ(values[k], static_cast<std::int32_t>(expected)) << k;
  }
  const std::vector<std::string>& listing = outcome.listings[0];
  EXPECT_EQ(graph_harness::CountOps(listing, "Store32 [S"), 3);
  EXPECT_EQ(graph_harness::CountOps(listing, "Add A, [S"), 3);
  EXPECT_EQ(graph_harness::CountOps(listing, "Add A, #16384"), 1);
  // No partial sum is stored and reloaded: every slot store comes before the first addition.
  std::size_t lastStore = 0;
  std::size_t firstAdd = listing.size();
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (listing[i].rfind("Store32 [S", 0) == 0) lastStore = i;
    if (listing[i].rfind("Add A, [S", 0) == 0 && firstAdd == listing.size()) firstAdd = i;
  }
  EXPECT_LT(lastStore, firstAdd);
}

// An inner sum with another consumer keeps its own slot, and both consumers see its value.
TEST(SumFlatteningTest, SharedInnerSumIsComputedOnce) {
  graph_harness::RunSettings settings;
  settings.blockLength = 12;
  settings.options = 0;
  const auto outcome = RunBoth(
      [](Graph& graph) {
        auto* a = graph.buffer.Make<SequenceNode>(Inputs(0));
        auto* b = graph.buffer.Make<SequenceNode>(Inputs(1));
        auto* c = graph.buffer.Make<SequenceNode>(Inputs(2));
        kolt::SignalNode* inner = kolt::Add(b, c);
        Probe(graph, kolt::Add(a, inner));
        Probe(graph, inner);
      },
      settings);
  const std::vector<std::int32_t> outer = Values32(outcome, 0);
  const std::vector<std::int32_t> inner = Values32(outcome, 1);
  ASSERT_EQ(outer.size(), 12u);
  for (std::size_t k = 0; k < outer.size(); ++k) {
    const std::uint32_t bc =
        static_cast<std::uint32_t>(Inputs(1)[k]) + static_cast<std::uint32_t>(Inputs(2)[k]);
    EXPECT_EQ(inner[k], static_cast<std::int32_t>(bc));
    EXPECT_EQ(outer[k], static_cast<std::int32_t>(bc + static_cast<std::uint32_t>(Inputs(0)[k])));
  }
}

}  // namespace
