#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kolt/graph/selection_nodes.h"
#include "kolt/graph/value_nodes.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::CountOps;
using graph_harness::Graph;
using graph_harness::RunBoth;
using source_harness::Probe;
using source_harness::SequenceNode;
using source_harness::Values32;

constexpr int kSamples = 12;

graph_harness::RunSettings Settings() {
  graph_harness::RunSettings settings;
  settings.blockLength = kSamples;
  settings.options = 0;
  return settings;
}

// Values near the top of the range, so that the sums wrap.
std::vector<std::int32_t> Inputs(int term) {
  std::vector<std::int32_t> values;
  for (int k = 0; k < kSamples; ++k)
    values.push_back((k + 1) * (term + 3) * (term % 2 ? -1 : 1) + 0x7FFFFF00);
  return values;
}

// Small values, for products.
std::vector<std::int32_t> SmallInputs(int term) {
  std::vector<std::int32_t> values;
  for (int k = 0; k < kSamples; ++k) values.push_back((k * 977 + term * 3331) % 20000 - 9000);
  return values;
}

std::int32_t Wrap(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

std::string SlotText(std::uint16_t slot) {
  return "[S+" + std::to_string(slot) + "]";
}

// a + (b + (c + (d + 0.5))) as the parser builds it: the inner sums, used once each, are
// emitted as terms of the outer one; each term is added to the running total as it is
// computed, so no term goes to its slot and back, and the constant parts come in one immediate.
TEST(SumEmissionTest, RightNestedSumsAddEachTermAsItIsComputed) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        std::vector<kolt::SignalNode*> terms;
        for (int i = 0; i < 4; ++i) terms.push_back(graph.buffer.Make<SequenceNode>(Inputs(i)));
        kolt::SignalNode* sum = kolt::Add(terms[3], graph.Constant(0.5));
        for (int i = 2; i >= 0; --i) sum = kolt::Add(terms[static_cast<std::size_t>(i)], sum);
        Probe(graph, sum);
      },
      Settings());
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kSamples));
  for (std::size_t k = 0; k < values.size(); ++k) {
    std::uint32_t expected = 16384;
    for (int i = 0; i < 4; ++i) expected += static_cast<std::uint32_t>(Inputs(i)[k]);
    EXPECT_EQ(values[k], static_cast<std::int32_t>(expected)) << k;
  }
  const std::vector<std::string>& listing = outcome.listings[0];
  EXPECT_EQ(CountOps(listing, "Store32 [S"), 0);
  EXPECT_EQ(CountOps(listing, "Add A, [S"), 0);
  EXPECT_EQ(CountOps(listing, "Load T, A"), 1);
  EXPECT_EQ(CountOps(listing, "Add T, A"), 2);
  EXPECT_EQ(CountOps(listing, "Add A, T"), 1);
  EXPECT_EQ(CountOps(listing, "Add A, #16384"), 1);
  EXPECT_EQ(CountOps(listing, "Push"), 0);
}

// The terms are computed last first, whether they are added to the running total or not:
// abs(v0) + abs(v1) + abs(v2) + abs(v3) reads v3's slot first and v0's last.
TEST(SumEmissionTest, TermsAreComputedLastFirst) {
  std::vector<kolt::SignalNode*> controls;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        controls.clear();
        for (int i = 0; i < 4; ++i) {
          auto* control = graph.buffer.Make<kolt::MidiValueNode>(0);
          graph.Change(control, 0, 1, -1000 * (i + 1));
          controls.push_back(control);
        }
        kolt::SignalNode* sum = graph.buffer.Make<kolt::AbsNode>(controls[3]);
        for (int i = 2; i >= 0; --i)
          sum = kolt::Add(graph.buffer.Make<kolt::AbsNode>(controls[static_cast<std::size_t>(i)]),
                          sum);
        Probe(graph, sum);
      },
      Settings());
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kSamples));
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 10000);
  std::vector<std::size_t> reads;
  const std::vector<std::string>& listing = outcome.listings[0];
  for (kolt::SignalNode* control : controls) {
    std::size_t at = listing.size();
    for (std::size_t i = 0; i < listing.size(); ++i) {
      if (listing[i] == "Load A, " + SlotText(control->valueSlot)) at = i;
    }
    ASSERT_LT(at, listing.size());
    reads.push_back(at);
  }
  EXPECT_GT(reads[0], reads[1]);
  EXPECT_GT(reads[1], reads[2]);
  EXPECT_GT(reads[2], reads[3]);
}

// A term with another consumer still goes to its slot once, for that consumer; the sum, which
// computes it first (the probes' code comes last made first), adds it from the Accumulator
// rather than reading the slot back.
TEST(SumEmissionTest, SharedTermKeepsItsSlotForTheOtherConsumer) {
  kolt::SignalNode* shared = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* a = graph.buffer.Make<SequenceNode>(Inputs(0));
        shared = graph.buffer.Make<kolt::AbsNode>(graph.buffer.Make<SequenceNode>(Inputs(1)));
        auto* c = graph.buffer.Make<SequenceNode>(Inputs(2));
        Probe(graph, shared);
        Probe(graph, kolt::Add(a, kolt::Add(shared, c)));
      },
      Settings());
  const std::vector<std::int32_t> alone = Values32(outcome, 0);
  const std::vector<std::int32_t> sum = Values32(outcome, 1);
  ASSERT_EQ(sum.size(), static_cast<std::size_t>(kSamples));
  ASSERT_EQ(alone.size(), sum.size());
  for (std::size_t k = 0; k < sum.size(); ++k) {
    const std::int64_t b = Inputs(1)[k];
    const std::int32_t absolute = Wrap(b < 0 ? -b : b);
    EXPECT_EQ(alone[k], absolute) << k;
    EXPECT_EQ(sum[k], Wrap(std::int64_t{Inputs(0)[k]} + absolute + Inputs(2)[k])) << k;
  }
  const std::vector<std::string>& listing = outcome.listings[0];
  EXPECT_EQ(CountOps(listing, "Store32 " + SlotText(shared->valueSlot)), 1);
  EXPECT_EQ(CountOps(listing, "Add A, " + SlotText(shared->valueSlot)), 0);
}

// An inner sum with another consumer keeps its own slot, and both consumers see its value.
TEST(SumEmissionTest, SharedInnerSumIsComputedOnce) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        auto* a = graph.buffer.Make<SequenceNode>(Inputs(0));
        auto* b = graph.buffer.Make<SequenceNode>(Inputs(1));
        auto* c = graph.buffer.Make<SequenceNode>(Inputs(2));
        kolt::SignalNode* inner = kolt::Add(b, c);
        Probe(graph, kolt::Add(a, inner));
        Probe(graph, inner);
      },
      Settings());
  const std::vector<std::int32_t> outer = Values32(outcome, 0);
  const std::vector<std::int32_t> inner = Values32(outcome, 1);
  ASSERT_EQ(outer.size(), static_cast<std::size_t>(kSamples));
  for (std::size_t k = 0; k < outer.size(); ++k) {
    const std::uint32_t bc =
        static_cast<std::uint32_t>(Inputs(1)[k]) + static_cast<std::uint32_t>(Inputs(2)[k]);
    EXPECT_EQ(inner[k], static_cast<std::int32_t>(bc));
    EXPECT_EQ(outer[k], static_cast<std::int32_t>(bc + static_cast<std::uint32_t>(Inputs(0)[k])));
  }
}

// q + (b + c) × (d + e) + a: the sums inside the product are computed while the outer sum's
// total holds q, so each saves and restores it.
TEST(SumEmissionTest, SumsInsideATermKeepTheOuterTotal) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        std::vector<kolt::SignalNode*> s;
        for (int i = 0; i < 6; ++i) s.push_back(graph.buffer.Make<SequenceNode>(SmallInputs(i)));
        kolt::SignalNode* product = kolt::Multiply(kolt::Add(s[1], s[2]), kolt::Add(s[3], s[4]));
        Probe(graph, kolt::Add(s[5], kolt::Add(product, s[0])));
      },
      Settings());
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kSamples));
  for (std::size_t k = 0; k < values.size(); ++k) {
    auto in = [k](int i) { return std::int64_t{SmallInputs(i)[k]}; };
    const std::int64_t product = ((in(1) + in(2)) * (in(3) + in(4))) >> 15;
    EXPECT_EQ(values[k], Wrap(in(5) + product + in(0))) << k;
  }
  const std::vector<std::string>& listing = outcome.listings[0];
  EXPECT_EQ(CountOps(listing, "Push T"), 2);
  EXPECT_EQ(CountOps(listing, "Pop T"), 2);
}

// y = a + y' + b, where y' is y of the previous sample (a forward name inside its own
// definition): the running total must not change what the feedback reads.
TEST(SumEmissionTest, FeedbackThroughATermReadsThePreviousSample) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        auto* forward = graph.buffer.Make<kolt::ForwardNode>();
        auto* a = graph.buffer.Make<SequenceNode>(SmallInputs(0));
        auto* b = graph.buffer.Make<SequenceNode>(SmallInputs(1));
        kolt::SignalNode* y = kolt::Add(a, kolt::Add(forward, b));
        forward->Bind(y);
        Probe(graph, y);
      },
      Settings());
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kSamples));
  std::int64_t previous = 0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    previous = Wrap(SmallInputs(0)[k] + previous + SmallInputs(1)[k]);
    EXPECT_EQ(values[k], previous) << k;
  }
}

}  // namespace
