/*
 * Checks, sample by sample, what a phase-driven oscillator and a table look-up shaper compute.
 * Most tests build a small graph in a lambda, attach a probe and hand it to RunBoth, then compare
 * the probed 32-bit values with numbers worked out here by independent arithmetic. The phase is a
 * 32-bit accumulator in which one period spans 2^32, so wrapping is plain unsigned overflow.
 * Scripts registered on the graph run per block and serve both to plant a starting phase and to
 * copy node or table data out to locals of the test. A few tests drive preparation and block
 * building directly, to look at allocations, status codes and folded constants.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kolt/audio/builtin_tables.h"
#include "kolt/audio/data_tables.h"
#include "kolt/graph/transform_node.h"
#include "kolt/graph/wavegen_node.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::WaveGenNode;
using source_harness::Probe;
using source_harness::Values32;

constexpr std::uint16_t kUnipolar = WaveGenNode::kUnipolar;

RunSettings Blocks(int blocks, int length, std::uint16_t options = 0) {
  RunSettings settings;
  settings.blocks = blocks;
  settings.blockLength = length;
  settings.options = options;
  return settings;
}

// Sets an oscillator's phase before the first block is built.
void SetPhaseFirst(Graph& graph, WaveGenNode* oscillator, std::uint32_t phase) {
  // Written for block 0 only, because the phase has to carry on from its own slot in later blocks.
  // The cast keeps the bit pattern: phase 0x80000000 is stored as the most negative signed value.
  graph.Script([&graph, oscillator, phase](int block) {
    if (block == 0)
      graph.buffer.WriteStateDword(oscillator->phaseSlot, static_cast<std::int32_t>(phase));
  });
}

TEST(WaveGenTest, SawRisesByTheIncrementOver65536FromPhaseZero) {
  for (const auto& [frequencyCase, kindCase] : std::vector<std::pair<float, std::uint16_t>>{
           {440.0f, WaveGenNode::kSaw}, {1234.5f, WaveGenNode::kSaw}, {440.0f, kUnipolar | 1}}) {
    const float frequency = frequencyCase;
    const std::uint16_t kind = kindCase;
    std::int32_t increment = 0;
    const auto outcome = RunBoth(
        [&](Graph& graph) {
          auto* delta = graph.buffer.Make<kolt::DeltaNode>(frequency);
          Probe(graph, graph.buffer.Make<WaveGenNode>(kind, delta));
          // Copies the increment out to a local, since the delta node is only in scope inside the
          // setup lambda.
          graph.Script([&increment, delta](int) { increment = delta->value; });
        },
        Blocks(3, 40));
    if (frequency == 440.0f) {
      // 440 / 22050 of 2^32 is about 85704562.8, so this also pins rounding to nearest rather than
      // truncation.
      EXPECT_EQ(increment, 85704563);
    }
    const std::vector<std::int32_t> values = Values32(outcome);
    ASSERT_EQ(values.size(), 120u);
    for (std::size_t k = 0; k < values.size(); ++k) {
      // The product is cut to 32 bits, which gives the same wrap as the accumulator. At 440 Hz,
      // sample 1 has phase 85704563 and the bipolar saw is that shifted right by 16, or 1307; the
      // unipolar saw shifts the unsigned phase by 17 and stays within 0 to 32767.
      const auto phase = static_cast<std::uint32_t>(k * static_cast<std::uint32_t>(increment));
      const std::int32_t expected = (kind & kUnipolar) ? static_cast<std::int32_t>(phase >> 17)
                                                       : static_cast<std::int32_t>(phase) >> 16;
      ASSERT_EQ(values[k], expected) << "sample " << k << " kind " << kind;
      // The product is compared in 64 bits so that later periods don't count as the first half. At
      // 440 Hz the check covers samples 1 to 25, as 26 increments already exceed 2^31.
      if (k > 0 && k * static_cast<std::uint64_t>(increment) < (1ull << 31)) {
        ASSERT_GT(values[k], values[k - 1]) << "the saw rises through its first half";
      }
    }
  }
}

struct WaveCase {
  std::uint16_t kind;
  std::uint32_t phase;
  std::int32_t expected;
};

TEST(WaveGenTest, WaveformsAtChosenPhases) {
  // The low part of the kind picks the shape: 1 saw, 2 triangle, 3 square. The phases sit on both
  // sides of each corner, where an off-by-one or sign error would show. The bipolar triangle
  // doubles the phase and folds it: 0x60000000 lies as far past the peak as 0x20000000 lies before
  // it, so both give 16384. The bipolar square starts high at 32767, whereas the unipolar one
  // starts low at 0 and reaches 32768, one more than a signed 16-bit sample holds. Kinds 0, 5, 6
  // and 127 yield silence.
  const WaveCase cases[] = {
      {1, 0, 0},
      {1, 0x7FFFFFFF, 32767},
      {1, 0x80000000, -32768},
      {1, 0xFFFFFFFF, -1},
      {kUnipolar | 1, 0xFFFFFFFF, 32767},
      {kUnipolar | 1, 0x80000000, 16384},
      {2, 0, 0},
      {2, 1u << 29, 16384},  // an eighth of the period
      {2, (1u << 30) - 1, 32767},
      {2, 1u << 30, 32767},  // the peak, where negating -2^31 would give -32768
      {2, 0x60000000, 16384},
      {2, 0x80000000, 0},
      {2, 0xA0000000, -16384},
      {2, 0xC0000000, -32768},
      {2, 0xE0000000, -16384},
      {kUnipolar | 2, 0, 0},
      {kUnipolar | 2, 1u << 30, 16384},
      {kUnipolar | 2, 0x7FFFFFFF, 32767},
      {kUnipolar | 2, 0x80000000, 32767},
      {kUnipolar | 2, 0xFFFFFFFF, 0},
      {3, 0, 32767},
      {3, 0x7FFFFFFF, 32767},
      {3, 0x80000000, -32768},
      {3, 0xFFFFFFFF, -32768},
      {kUnipolar | 3, 0x80000000, 32768},
      {kUnipolar | 3, 0x7FFFFFFF, 0},
      {kUnipolar | 3, 0, 0},
      {kUnipolar | 3, 0xFFFFFFFF, 32768},
      {0, 0x40000000, 0},
      {5, 0x40000000, 0},
      {127, 0x12345678, 0},
      {kUnipolar | 6, 0x12345678, 0},
  };
  for (const WaveCase& c : cases) {
    const auto outcome = RunBoth(
        [&](Graph& graph) {
          // With a null increment the phase stays where the script put it, so both samples of the
          // block must show the same value.
          auto* oscillator = graph.buffer.Make<WaveGenNode>(c.kind, nullptr);
          Probe(graph, oscillator);
          SetPhaseFirst(graph, oscillator, c.phase);
        },
        Blocks(1, 2));
    const std::vector<std::int32_t> values = Values32(outcome);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], c.expected) << "kind " << c.kind << " phase " << c.phase;
    EXPECT_EQ(values[1], c.expected) << "without an increment the phase stays";
  }
}

TEST(WaveGenTest, SineReadsTheTopFifteenBitsOfThePhaseInTheSharedTable) {
  // The shift by 17 drops the low bits: 0x40000000 and 0x4001FFFF both select entry 8192, while 1
  // << 17 is the first phase to select entry 1. The last phase selects entry 32767, the end of the
  // table.
  const std::uint32_t phases[] = {0,          1u << 17,   0x20000000, 0x40000000,
                                  0x4001FFFF, 0x80000000, 0xC0000000, 0xFFFFFFFF};
  // Both kinds are compared with the same entry, so the unipolar flag must leave the sine
  // unchanged.
  for (const std::uint16_t kind : {std::uint16_t{4}, std::uint16_t{kUnipolar | 4}}) {
    for (const std::uint32_t phase : phases) {
      std::vector<std::int16_t> table;
      const auto outcome = RunBoth(
          [&](Graph& graph) {
            auto* oscillator = graph.buffer.Make<WaveGenNode>(kind, nullptr);
            Probe(graph, oscillator);
            SetPhaseFirst(graph, oscillator, phase);
            // Takes a copy of the table from the graph's own memory, so the expected value comes
            // from the very entries the oscillator reads.
            graph.Script([&graph, &table](int) {
              const std::int16_t* entries =
                  reinterpret_cast<const std::int16_t*>(graph.memory.Data(graph.memory.SineTable));
              table.assign(entries, entries + kolt::kSineTableEntries);
            });
          },
          Blocks(1, 1));
      ASSERT_EQ(table.size(), kolt::kSineTableEntries);
      ASSERT_EQ(Values32(outcome).size(), 1u);
      EXPECT_EQ(Values32(outcome)[0], table[phase >> 17]) << "phase " << phase;
    }
  }
  // Spot values of the table itself: one period, amplitude 32767.
  kolt::SampleMemory memory;
  const std::int16_t* entries =
      reinterpret_cast<const std::int16_t*>(memory.Data(kolt::LoadSineTable(memory)));
  EXPECT_EQ(entries[0], 0);
  EXPECT_EQ(entries[8192], 32767);
  EXPECT_EQ(entries[16384], 0);
  EXPECT_EQ(entries[24576], -32767);
}

TEST(WaveGenTest, AllSineOscillatorsShareOneTable) {
  Graph graph(kolt::BackendKind::Interpreter);
  auto* delta = graph.buffer.Make<kolt::DeltaNode>(100.0f);
  for (int i = 0; i < 5; ++i) Probe(graph, graph.buffer.Make<WaveGenNode>(4, delta));
  graph.buffer.Make<WaveGenNode>(kUnipolar | 4, delta);
  ASSERT_EQ(graph.buffer.Prepare(8, 22050.0f, 0), 0);
  int tables = 0;
  // Allocations are recognised by their size in bytes, two per entry. Adding another block of
  // exactly that size to this graph would upset the count.
  for (const kolt::SampleRange& range : graph.memory.Allocations()) {
    if (range.Size == 2 * kolt::kSineTableEntries) ++tables;
  }
  EXPECT_EQ(tables, 1);
  EXPECT_NE(graph.memory.SineTable, 0);
}

TEST(WaveGenTest, MissingSineTableFailsPreparationWithStatus131) {
  // The full table takes 65536 bytes at two bytes an entry, far more than the 4096 given here, so
  // preparation has to report the failure instead of running a sine without its data.
  kolt::SampleMemory memory(4096);
  kolt::CodeBuffer buffer(memory, kolt::BackendKind::Interpreter);
  buffer.Make<WaveGenNode>(1, nullptr);
  buffer.Make<WaveGenNode>(4, nullptr);
  EXPECT_EQ(buffer.Prepare(8, 22050.0f, 0), kolt::CodeBuffer::kDataTableNotLoaded);
}

// The phase runs on across blocks whether the increment is a constant (an immediate add) or a
// value that changes inside a block (read from its slot); the value of a sample is computed
// before that sample's advance.
TEST(WaveGenTest, PhaseAdvancesAfterTheValueByConstantAndChangingIncrements) {
  constexpr int kLength = 32;
  constexpr std::int32_t kFirst = 3000000;
  constexpr std::int32_t kSecond = 7000000;
  constexpr int kChangeAt = 9;
  const auto outcome = RunBoth(
      [&](Graph& graph) {
        auto* increment = graph.buffer.Make<kolt::MidiValueNode>(kFirst);
        Probe(graph, graph.buffer.Make<WaveGenNode>(1, increment));
        // The change falls on sample 9 of block 1, which is sample 41 overall.
        graph.Change(increment, 1, kChangeAt, kSecond);
      },
      Blocks(3, kLength));
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), 3u * kLength);
  std::uint32_t phase = 0;
  for (int k = 0; k < 3 * kLength; ++k) {
    ASSERT_EQ(values[static_cast<std::size_t>(k)], static_cast<std::int32_t>(phase) >> 16) << k;
    // The new increment is first added after sample 41 has been computed. Sample 41 has phase 41 *
    // 3000000 = 123000000 and value 1876; sample 42 has phase 130000000 and value 1983.
    phase += k < kLength + kChangeAt ? kFirst : kSecond;
  }
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "AddToMemory [S"), 1)
      << "a constant increment is added as an immediate";
}

// A table of 2^(bits + 1) entries whose values differ and include negative ones.
std::vector<std::int16_t> ShaperTable(int bits) {
  std::vector<std::int16_t> entries(std::size_t{2} << bits);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The multiplier is odd, so the products differ modulo 65536 for up to 65536 entries, the size
    // at 15 bits. A wrong index therefore can't pass by hitting an equal value.
    entries[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 40503u + 17u));
  }
  return entries;
}

struct TransformCase {
  int bits;
  std::int32_t input;
  // Expected index, (input & 0xFFFF) >> (15 - bits). For 8 bits, 16384 >> 7 is 128; for 3 bits,
  // 0x12345678 keeps 0x5678 and 0x5678 >> 12 is 5. A negative input lands in the upper half: -1
  // with 15 bits is entry 65535.
  std::uint32_t entry;
};

TEST(TransformTest, LowSixteenBitsShiftedSelectTheEntrySignExtended) {
  const TransformCase cases[] = {
      {15, -1, 65535},     {8, 16384, 128},    {15, 0, 0},          {15, 32767, 32767},
      {15, -32768, 32768}, {14, 12345, 6172},  {14, -2, 32767},     {0, -1, 1},
      {0, 100, 0},         {3, 0x12345678, 5}, {13, 0x7FFF0001, 0}, {1, 49152, 3},
  };
  for (const TransformCase& c : cases) {
    const std::vector<std::int16_t> table = ShaperTable(c.bits);
    ASSERT_LT(c.entry, table.size());
    // The same look-up must come out equal whether it is folded for a constant input or done by
    // code for a sequence of values.
    for (const bool constantInput : {false, true}) {
      bool folded = false;
      const auto outcome = RunBoth(
          [&](Graph& graph) {
            const kolt::SampleHandle handle =
                source_harness::StoreSample(graph, source_harness::Bytes16(table));
            kolt::SignalNode* input = constantInput
                                          ? static_cast<kolt::SignalNode*>(graph.Raw(c.input))
                                          : graph.buffer.Make<source_harness::SequenceNode>(
                                                std::vector<std::int32_t>{c.input, c.input});
            auto* shaper = graph.buffer.Make<kolt::TransformNode>(
                input, handle, static_cast<std::uint8_t>(c.bits));
            Probe(graph, shaper);
            graph.Script([&folded, shaper](int) { folded = shaper->isConstant; });
          },
          Blocks(1, 2));
      const std::vector<std::int32_t> values = Values32(outcome);
      ASSERT_EQ(values.size(), 2u);
      EXPECT_EQ(values[0], table[c.entry]) << "bits " << c.bits << " input " << c.input;
      EXPECT_EQ(values[1], table[c.entry]);
      if (constantInput) {
        EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "Load A, i16"), 0)
            << "a constant input folds the look-up away";
      }
    }
  }
}

TEST(TransformTest, ConstantInputFoldsToTheEntryInResolve) {
  Graph graph(kolt::BackendKind::Interpreter);
  const std::vector<std::int16_t> table = ShaperTable(8);
  const kolt::SampleHandle handle =
      source_harness::StoreSample(graph, source_harness::Bytes16(table));
  auto* shaper = graph.buffer.Make<kolt::TransformNode>(graph.Raw(-300), handle, 8);
  Probe(graph, shaper);
  ASSERT_EQ(graph.buffer.Prepare(4, 22050.0f, 0), 0);
  // Execute is not called: the folded value must be present once the block is built. Here -300 &
  // 0xFFFF is 65236, and shifted right by 7 that is entry 509 of 512.
  ASSERT_EQ(graph.buffer.BuildBlock(4), 0);
  EXPECT_TRUE(shaper->isConstant);
  EXPECT_EQ(shaper->value, table[(static_cast<std::uint32_t>(-300) & 0xFFFF) >> 7]);
}

}  // namespace
