/*
 * Checks the averaging and delay nodes sample by sample against expectations worked out in plain
 * C++. The tests that produce sound hand RunBoth a lambda that wires an input, the node under test
 * and a Probe, then compare the probed values with a vector indexed from the start of the run, so
 * an error at a block boundary shows up as a wrong sample. Blocks supplies the settings, Ramp a
 * recognisable input, and At the delayed input with silence before the run. The memory test calls
 * Prepare itself, because the returned status is what it checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kolt/graph/average_node.h"
#include "kolt/graph/delay_node.h"
#include "kolt/graph/delay_tap_node.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using source_harness::Probe;
using source_harness::SequenceNode;
using source_harness::Values32;

// Options are 0, which replaces the harness default of clipping enabled. Listings are kept by
// default because the average tests search them; tests with long blocks switch them off again.
RunSettings Blocks(int blocks, int length, float rate = 22050.0f) {
  RunSettings settings;
  settings.blocks = blocks;
  settings.blockLength = length;
  settings.options = 0;
  settings.sampleRate = rate;
  settings.keepListings = true;
  return settings;
}

// Input k of a run: distinct, non-zero, and of both signs.
std::vector<std::int32_t> Ramp(std::size_t count) {
  std::vector<std::int32_t> values(count);
  for (std::size_t k = 0; k < count; ++k) {
    values[k] = static_cast<std::int32_t>(k + 1) * (k % 3 == 2 ? -7 : 5);
  }
  return values;
}

// Reads 0 outside the vector, so a lag that reaches back before the first input expects the
// silence a fresh delay line holds.
std::int32_t At(const std::vector<std::int32_t>& values, std::int64_t k) {
  return k >= 0 && k < static_cast<std::int64_t>(values.size())
             ? values[static_cast<std::size_t>(k)]
             : 0;
}

// The accumulator gives 4, 8, 12, 16, 20, so the sums over four inputs are 4, 12, 24, 40 and 56,
// the last having dropped the first 4. Shifted right by 2 they are 1, 3, 6, 10, 14.
TEST(AverageTest, LengthFourOfFourEightTwelveIsAShiftOfTheRunningSums) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        Probe(graph, graph.buffer.Make<kolt::AverageNode>(graph.Accumulator(4), 4));
      },
      Blocks(1, 5));
  EXPECT_EQ(Values32(outcome), (std::vector<std::int32_t>{1, 3, 6, 10, 14}));
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "ShiftRightArithmetic A, 2"), 1);
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "MultiplyShift"), 0);
}

TEST(AverageTest, LengthThreeMultipliesBy21845AndShiftsBy16) {
  const auto outcome = RunBoth(
      [](Graph& graph) {
        Probe(graph, graph.buffer.Make<kolt::AverageNode>(graph.Accumulator(3000), 3));
      },
      Blocks(1, 6));
  // The factor is 65536 / 3 rounded down.
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "MultiplyShift A, #21845, 16"), 1);
  // Running sums of 3000, 6000, ... over at most three inputs.
  const std::vector<std::int64_t> sums{3000, 9000, 18000, 27000, 36000, 45000};
  std::vector<std::int32_t> expected;
  for (std::int64_t sum : sums) expected.push_back(static_cast<std::int32_t>((sum * 21845) >> 16));
  EXPECT_EQ(Values32(outcome), expected);
  // 3 * 21845 is 65535, one short of 65536, so the sum 9000 gives 2999.95 and the shift drops the
  // fraction.
  EXPECT_EQ(expected[1], 2999) << "the multiply form divides by slightly more than 3";
}

// A model of the node: the exact running sum of the last n inputs, wrapping in 32 bits, and the
// division of the node.
std::vector<std::int32_t> AverageModel(const std::vector<std::int32_t>& inputs, int n) {
  // Starts as zeros, so the first n - 1 results average the inputs so far with silence, still
  // divided by n.
  std::vector<std::int32_t> ring(static_cast<std::size_t>(n), 0);
  // Unsigned, because random 32-bit inputs overflow the sum and only unsigned arithmetic wraps
  // with a defined result.
  std::uint32_t sum = 0;
  std::vector<std::int32_t> out;
  // Ends as the smallest k with 2^k >= n. Length 1 gives k = 0 and counts as a power of two, so
  // its shift by 0 leaves the input as it is.
  int k = 0;
  while ((1 << k) < n) ++k;
  const bool power = (1 << k) == n;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // This slot still holds the input of n samples ago. It has to be subtracted from the sum
    // before the new input overwrites it.
    std::int32_t& entry = ring[i % static_cast<std::size_t>(n)];
    sum = sum - static_cast<std::uint32_t>(entry) + static_cast<std::uint32_t>(inputs[i]);
    entry = inputs[i];
    // Back to signed before dividing, so that negative sums keep their sign in both the shift and
    // the 64-bit product.
    const auto s = static_cast<std::int32_t>(sum);
    out.push_back(
        power ? s >> k
              : static_cast<std::int32_t>((static_cast<std::int64_t>(s) * (65536 / n)) >> 16));
  }
  return out;
}

TEST(AverageTest, RingWrapsAcrossBlocksForManyLengths) {
  std::mt19937 rng(77);
  std::vector<std::int32_t> inputs(3 * 50);
  // Values over the whole 32-bit range make the running sum wrap, which small inputs would never
  // test.
  for (std::int32_t& v : inputs) v = static_cast<std::int32_t>(rng());
  // Covers both divisions: 1, 2, 16 and 64 shift, the others multiply. 64 and 100 are longer than
  // a block of 50, so their ring fills across blocks. 65535, the largest 16-bit length, never
  // wraps within the 150 inputs, and its factor 65536 / 65535 is 1.
  for (const int n : {1, 2, 3, 5, 7, 16, 37, 64, 100, 65535}) {
    const auto outcome = RunBoth(
        [&](Graph& graph) {
          auto* input = graph.buffer.Make<SequenceNode>(inputs);
          Probe(graph, graph.buffer.Make<kolt::AverageNode>(input, static_cast<std::uint16_t>(n)));
        },
        Blocks(3, 50));
    EXPECT_EQ(Values32(outcome), AverageModel(inputs, n)) << "length " << n;
  }
}

TEST(AverageTest, LengthOneIsTheInput) {
  const std::vector<std::int32_t> inputs = Ramp(20);
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        Probe(graph,
              graph.buffer.Make<kolt::AverageNode>(graph.buffer.Make<SequenceNode>(inputs), 1));
      },
      Blocks(2, 10));
  EXPECT_EQ(Values32(outcome), inputs);
}

TEST(DelayTest, OneSecondReturnsTheInputOf22050SamplesEarlierAcrossBlocks) {
  constexpr int kBlock = 8192;
  // Four blocks give 32768 samples, so the last 10718 compare real delayed input and not just the
  // silence before it.
  constexpr int kBlocks = 4;
  const std::vector<std::int32_t> inputs = Ramp(kBlock * kBlocks);
  std::int32_t lineLength = 0;
  std::uint32_t lineBytes = 0;
  RunSettings settings = Blocks(kBlocks, kBlock);
  settings.keepListings = false;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* delay =
            graph.buffer.Make<kolt::DelayNode>(graph.buffer.Make<SequenceNode>(inputs), 1.0f);
        Probe(graph, delay);
        // Read from a script, which runs as a block begins: the length in samples depends on the
        // sample rate, and that is not known while the graph is being built.
        graph.Script([&graph, delay, &lineLength, &lineBytes](int) {
          lineLength = delay->LineLength();
          lineBytes = graph.memory.SampleSize(delay->line);
        });
      },
      settings);
  EXPECT_EQ(lineLength, 22050);
  // The line needs room for the delay plus one whole block of 4-byte samples; the upper bound
  // below allows fewer than 16 bytes on top.
  EXPECT_GE(lineBytes, (22050u + 8192u) * 4u);
  EXPECT_LT(lineBytes, (22050u + 8192u) * 4u + 16u);
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), inputs.size());
  // ASSERT stops at the first wrong sample, where EXPECT could report thousands.
  for (std::size_t k = 0; k < values.size(); ++k) {
    ASSERT_EQ(values[k], At(inputs, static_cast<std::int64_t>(k) - 22050)) << "sample " << k;
  }
}

struct ReadCase {
  const char* what;
  float tapSeconds;     // 0: read the delay itself
  float offsetSeconds;  // < 0: no offset
  // Samples between an output and the input it repeats; 0 is the current input.
  std::int64_t lag;
};

// At 22050 Hz a line of one second: sec(0.25) is 5512.5, taken to the even neighbour 5512, so
// the offset read lags 22050 - 5512 samples; the tap d[0.75] is entry 16538 (16537.5 to even)
// and lags 22050 - 16538.
TEST(DelayTest, OffsetsAndTapsReadTheirLag) {
  // Offsets and taps count from the oldest end of the line, so a larger one means a shorter lag:
  // offset 0 equals the plain delay, and a full second reaches the current input. The tap d[0.001]
  // is 22.05, taken to 22.
  const ReadCase cases[] = {
      {"full length", 0.0f, -1.0f, 22050},         {"offset sec(0.25)", 0.0f, 0.25f, 16538},
      {"offset sec(0)", 0.0f, 0.0f, 22050},        {"offset sec(1)", 0.0f, 1.0f, 0},
      {"tap d[0.75]", 0.75f, -1.0f, 5512},         {"tap d[1]", 1.0f, -1.0f, 0},
      {"tap d[0.001]", 0.001f, -1.0f, 22050 - 22},
  };
  constexpr int kBlock = 4096;
  constexpr int kBlocks = 8;
  const std::vector<std::int32_t> inputs = Ramp(kBlock * kBlocks);
  for (const ReadCase& c : cases) {
    RunSettings settings = Blocks(kBlocks, kBlock);
    settings.keepListings = false;
    const auto outcome = RunBoth(
        [&](Graph& graph) {
          auto* input = graph.buffer.Make<SequenceNode>(inputs);
          kolt::SignalNode* offset = nullptr;
          if (c.offsetSeconds >= 0) offset = graph.buffer.Make<kolt::SecondsNode>(c.offsetSeconds);
          auto* delay = graph.buffer.Make<kolt::DelayNode>(input, 1.0f, offset);
          if (c.tapSeconds > 0) {
            Probe(graph, graph.buffer.Make<kolt::DelayTapNode>(delay, c.tapSeconds));
          } else {
            Probe(graph, delay);
          }
        },
        settings);
    const std::vector<std::int32_t> values = Values32(outcome);
    ASSERT_EQ(values.size(), inputs.size()) << c.what;
    for (std::size_t k = 0; k < values.size(); ++k) {
      ASSERT_EQ(values[k], At(inputs, static_cast<std::int64_t>(k) - c.lag))
          << c.what << " sample " << k;
    }
  }
}

// Taps of a delay whose own value is never used: the line is still written, before the taps
// read it, whether the taps are used alone, summed or compared.
TEST(DelayTest, DelayUsedOnlyThroughTapsIsWrittenBeforeTheyRead) {
  constexpr float kRate = 1000.0f;  // a line of 8 samples for 0.008 s
  const std::vector<std::int32_t> inputs = Ramp(60);
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* delay =
            graph.buffer.Make<kolt::DelayNode>(graph.buffer.Make<SequenceNode>(inputs), 0.008f);
        // Entries 8, 5 and 2 of a line of 8 lag by 0, 3 and 6 samples.
        auto* newest = graph.buffer.Make<kolt::DelayTapNode>(delay, 0.008f);
        auto* older = graph.buffer.Make<kolt::DelayTapNode>(delay, 0.005f);
        auto* sum = graph.buffer.Make<kolt::SumNode>(older, newest);
        sum->AddOperand(graph.buffer.Make<kolt::DelayTapNode>(delay, 0.002f));
        Probe(graph, newest);
        Probe(graph, sum);
        Probe(graph, graph.buffer.Make<kolt::CompareNode>(older, graph.Raw(0), older, newest));
      },
      Blocks(4, 15, kRate));
  // The second argument picks the probe, in the order the probes were made.
  const std::vector<std::int32_t> newest = Values32(outcome, 0);
  const std::vector<std::int32_t> sum = Values32(outcome, 1);
  const std::vector<std::int32_t> compare = Values32(outcome, 2);
  ASSERT_EQ(newest.size(), inputs.size());
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const auto i = static_cast<std::int64_t>(k);
    EXPECT_EQ(newest[k], inputs[k]) << k;
    EXPECT_EQ(sum[k], At(inputs, i - 3) + inputs[k] + At(inputs, i - 6)) << k;
    // The first three samples read silence from the older tap, which is not above 0, so they take
    // the newest.
    EXPECT_EQ(compare[k], At(inputs, i - 3) > 0 ? At(inputs, i - 3) : inputs[k]) << k;
  }
}

// A variable offset beyond 0 .. L is clamped into the line.
TEST(DelayTest, VariableOffsetIsClampedIntoTheLine) {
  constexpr float kRate = 1000.0f;
  constexpr std::int64_t kLine = 10;
  const std::vector<std::int32_t> inputs = Ramp(80);
  std::vector<std::int32_t> offsets(80);
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    // With a line of 10, -5 and the smallest integer clamp to 0 (lag 10), while 11 and 1000000
    // clamp to 10 (lag 0). The smallest integer is written as a difference because 2147483648 does
    // not fit an int. Eight choices in blocks of 16 put each one in every block twice.
    const std::int32_t choices[] = {-5, 0, 3, 10, 11, 1000000, -2147483647 - 1, 7};
    offsets[k] = choices[k % 8];
  }
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* input = graph.buffer.Make<SequenceNode>(inputs);
        auto* offset = graph.buffer.Make<SequenceNode>(offsets);
        Probe(graph, graph.buffer.Make<kolt::DelayNode>(input, 0.01f, offset));
      },
      Blocks(5, 16, kRate));
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), inputs.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    const std::int64_t offset = std::clamp<std::int64_t>(offsets[k], 0, kLine);
    EXPECT_EQ(values[k], At(inputs, static_cast<std::int64_t>(k) - (kLine - offset))) << k;
  }
}

// y = x + 0.5 × delay(y, T): the classic echo, checked against the recurrence.
TEST(DelayTest, FeedbackEchoThroughAForwardName) {
  constexpr float kRate = 1000.0f;
  constexpr std::size_t kLine = 7;
  std::vector<std::int32_t> inputs(90, 0);
  inputs[0] = 32768;
  inputs[40] = -20000;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        // The delay needs an input before y exists, so it takes the forward node, and Bind closes
        // the loop once y is made.
        auto* forward = graph.buffer.Make<kolt::ForwardNode>();
        auto* delay = graph.buffer.Make<kolt::DelayNode>(forward, 0.007f);
        auto* y = kolt::Add(graph.buffer.Make<SequenceNode>(inputs),
                            kolt::Multiply(delay, graph.Constant(0.5)));
        forward->Bind(y);
        Probe(graph, y);
      },
      Blocks(6, 15, kRate));
  std::vector<std::int32_t> expected;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    // The line holds the forward value, which is y of the previous sample.
    const std::int32_t earlier = k >= kLine + 1 ? expected[k - kLine - 1] : 0;
    // The shift is the product with 0.5, rounding down for negative values too. The impulse 32768
    // returns as 16384 at sample 8 and has shrunk to 2048 by sample 32; at sample 40 half of that
    // meets the new input, giving 1024 - 20000 = -18976.
    expected.push_back(inputs[k] + (earlier >> 1));
  }
  EXPECT_EQ(Values32(outcome), expected);
}

// In a block in which every consumer is constant the line is not written and not moved, so the
// history resumes where it stopped.
TEST(DelayTest, LineStaysWhenNoConsumerUsesItInABlock) {
  constexpr float kRate = 1000.0f;
  constexpr int kBlock = 12;
  constexpr std::int64_t kLine = 4;
  const std::vector<std::int32_t> inputs = Ramp(3 * kBlock);
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* delay =
            graph.buffer.Make<kolt::DelayNode>(graph.buffer.Make<SequenceNode>(inputs), 0.004f);
        auto* gain = graph.buffer.Make<kolt::MidiValueNode>(32768);
        Probe(graph, graph.buffer.Make<kolt::ProductNode>(delay, gain));
        // A gain of 0 from sample 0 makes the product constant for all of block 1; the next change
        // restores the factor of one.
        graph.Change(gain, 1, 0, 0);
        graph.Change(gain, 2, 0, 32768);
      },
      Blocks(3, kBlock, kRate));
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), 3u * kBlock);
  for (int i = 0; i < kBlock; ++i) {
    EXPECT_EQ(values[i], At(inputs, i - kLine));
    EXPECT_EQ(values[kBlock + i], 0);
    // Block 2 continues the history of block 0.
    const std::int32_t expected = i < kLine
                                      ? inputs[static_cast<std::size_t>(kBlock - kLine + i)]
                                      : inputs[static_cast<std::size_t>(2 * kBlock + i - kLine)];
    // Sample 0 of block 2 reads inputs[8], among the last four written in block 0, and sample 4
    // reads inputs[24], the first of block 2. Inputs 12 to 23 never enter the line, though the
    // input sequence moves on past them.
    EXPECT_EQ(values[2 * kBlock + i], expected) << i;
  }
}

TEST(DelayTest, HugeDelayIsRefusedWithNotEnoughMemory) {
  // At 22050 Hz the first two sample counts fit in 32 bits (60000 s is 1323000000), but their byte
  // counts do not. For 3.0e9 s the sample count itself is already too large.
  for (const float seconds : {60000.0f, 65535.0f, 3.0e9f}) {
    Graph graph(kolt::BackendKind::Interpreter);
    Probe(graph, graph.buffer.Make<kolt::DelayNode>(graph.Constant(0.5), seconds));
    EXPECT_EQ(graph.buffer.Prepare(8192, 22050.0f, 0), kolt::CodeBuffer::kNotEnoughMemory)
        << seconds;
    // After a refused Prepare no block can be built.
    EXPECT_EQ(graph.buffer.BuildBlock(8192), kolt::CodeBuffer::kInvalidParameter);
  }
  // Beyond a smaller sample memory's limit the request is refused the same way.
  kolt::SampleMemory memory(1u << 20);
  // 20 s is 441000 samples, or 1764000 bytes, against a limit of 1048576.
  kolt::CodeBuffer buffer(memory, kolt::BackendKind::Interpreter);
  buffer.Make<kolt::DelayNode>(buffer.Make<kolt::ConstantNode>(1), 20.0f);
  EXPECT_EQ(buffer.Prepare(8192, 22050.0f, 0), kolt::CodeBuffer::kNotEnoughMemory);
}

}  // namespace
