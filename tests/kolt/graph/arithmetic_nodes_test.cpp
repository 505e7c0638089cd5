/*
 * Builds small arithmetic graphs by hand, runs them through RunBoth and checks two things: the
 * operations listed for a block and the 16-bit samples that come out. Values are fixed-point
 * numbers with 15 fraction bits, so 32768 stands for 1.0 and a product is shifted right by 15. The
 * build lambdas store node pointers in outer variables, because slots and use counts are read
 * after the run. Inputs made by Varying are 0 at sample 0, which is why results are mostly read at
 * sample 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kolt/graph/both_backends.h"

namespace {

using graph_harness::CountOps;
using graph_harness::Graph;
using graph_harness::Output16;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::SignalNode;

// Has to match the listing's spelling of a slot operand exactly, for example "[S+12]" for slot 12,
// since listings are compared as text.
std::string SlotText(std::uint16_t slot) {
  return "[S+" + std::to_string(slot) + "]";
}

// A control value that is 0 at sample 0 of block 0 and `value` from sample 1 on, so that it is
// not constant in block 0 and its uses read its slot.
SignalNode* Varying(Graph& graph, std::int32_t value) {
  auto* node = graph.buffer.Make<kolt::MidiValueNode>(0);
  // The arguments are the node, the block, the sample within the block and the new value.
  graph.Change(node, 0, 1, value);
  return node;
}

RunSettings Unclipped(int blockLength = 4) {
  RunSettings settings;
  settings.blockLength = blockLength;
  // With no options set, a sum beyond 16 bits reaches the output wrapped and not limited; the
  // SumTest that expects 54321 cast to 16 bits relies on this.
  settings.options = 0;
  return settings;
}

TEST(FoldingTest, FactoriesFoldConstantsAndDropNeutralOperands) {
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer(memory);
  auto constant = [&](std::int32_t v) { return buffer.Make<kolt::ConstantNode>(v); };
  SignalNode* x = buffer.Make<kolt::MidiValueNode>(5);

  // Taken after x was made, so the difference below counts only what the folding leaves.
  const std::size_t before = buffer.Nodes().size();
  SignalNode* sum = kolt::Add(constant(16384), constant(8192));
  EXPECT_TRUE(kolt::IsConstantNode(sum));
  EXPECT_EQ(sum->value, 24576);
  EXPECT_EQ(buffer.Nodes().size(), before + 1) << "the folded operands are disposed of";

  // Sums wrap around in 32 bits instead of saturating.
  EXPECT_EQ(kolt::Add(constant(INT32_MAX), constant(1))->value, INT32_MIN);
  EXPECT_EQ(kolt::Add(constant(0), x), x);
  EXPECT_EQ(kolt::Add(x, constant(0)), x);
  // 32768 is 1.0, the neutral factor, so the other operand itself is returned without a new node.
  EXPECT_EQ(kolt::Multiply(constant(32768), x), x);
  EXPECT_EQ(kolt::Multiply(x, constant(32768)), x);
  // 2.0 * 0.5: the product 2^30 shifted right by 15 is 32768, or 1.0.
  EXPECT_EQ(kolt::Multiply(constant(65536), constant(16384))->value, 32768);
  // -1 shifted right by 15 stays -1, where a division rounding towards zero would give 0.
  EXPECT_EQ(kolt::Multiply(constant(-1), constant(1))->value, -1) << "the shift floors";
  // The 64-bit product is 2^50, and shifted it is 2^35. Only the low 32 bits are kept, so the
  // result is 0.
  EXPECT_EQ(kolt::Multiply(constant(1 << 30), constant(1 << 20))->value,
            static_cast<std::int32_t>(static_cast<std::uint32_t>((std::int64_t{1} << 50) >> 15)));
  // A MidiValueNode is a control value, not a ConstantNode: nothing folds with it.
  EXPECT_EQ(kolt::Add(x, constant(1))->Kind(), kolt::NodeKind::Sum);
  // A zero factor does not fold here: the product node remains and keeps x as an operand.
  EXPECT_EQ(kolt::Multiply(constant(0), x)->Kind(), kolt::NodeKind::Product);
}

struct FactorCase {
  const char* name;
  std::int32_t factor;
  std::vector<std::string> code;  // emitted after the load of x
  std::int32_t x;
  std::int16_t expected;
};

// x × constant: powers of two become shifts (and a negation), other factors the 64-bit product.
TEST(ProductTest, ConstantFactorsBecomeShiftsOrTheWideProduct) {
  // A factor of 2^k shifts by k - 15: 131072 is 2^17 and shifts left by 2, 16384 is 2^14 and
  // shifts right by 1. For negative powers the shift comes first and the negation second, which
  // decides the rounding: -3 becomes -2 and then 2, where the wide product would give 49152 >> 15
  // = 1. Other factors floor after the full product, so -1 * 9830 ends as -1.
  const FactorCase cases[] = {
      {"x * 0.5", 16384, {"ShiftRightArithmetic A, 1"}, 1001, 500},
      {"x * 4", 131072, {"ShiftLeft A, 2"}, -1000, -4000},
      {"x * -0.5 for x = 1", -16384, {"ShiftRightArithmetic A, 1", "Negate A"}, 1, 0},
      {"x * -0.5 for x = -3", -16384, {"ShiftRightArithmetic A, 1", "Negate A"}, -3, 2},
      {"x * 0.3", 9830, {"MultiplyShift A, #9830, 15"}, 32768, 9830},
      {"x * 0.3 floors", 9830, {"MultiplyShift A, #9830, 15"}, -1, -1},
      {"x / 3", 10922, {"MultiplyShift A, #10922, 15"}, 3 * 32768, 32766},
      {"x * 1.0", 32768, {}, 1234, 1234},
      {"x * -1.0", -32768, {"Negate A"}, 1234, -1234},
      {"x * 2^-15", 1, {"ShiftRightArithmetic A, 15"}, -65536, -2},
  };
  for (const FactorCase& c : cases) {
    SignalNode* x = nullptr;
    const auto outcome = RunBoth(
        [&](Graph& g) {
          x = Varying(g, c.x);
          // The node is made directly, because Multiply would return x itself for the factor 1.0
          // and the node's own code for it would go untested.
          g.Output({g.buffer.Make<kolt::ProductNode>(x, g.Raw(c.factor))});
        },
        Unclipped());
    // Only the start of the listing is compared, as the operations that write the output follow
    // it.
    std::vector<std::string> expected = {"Load A, " + SlotText(x->valueSlot)};
    expected.insert(expected.end(), c.code.begin(), c.code.end());
    const std::vector<std::string>& listing = outcome.listings[0];
    ASSERT_GE(listing.size(), expected.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(listing.begin(), listing.begin() + expected.size()),
              expected)
        << c.name;
    EXPECT_EQ(Output16(outcome)[1], c.expected) << c.name;
  }
}

TEST(ProductTest, TwoSignalsMultiplyThroughTheStackOrTheSlot) {
  SignalNode* x = nullptr;
  SignalNode* y = nullptr;
  // Value nodes count as emitted, so the second factor is read from its slot.
  const auto values = RunBoth(
      [&](Graph& g) {
        // 1.5 * -5000 = -7500.
        x = Varying(g, 3 * 16384);
        y = Varying(g, -5000);
        g.Output({g.buffer.Make<kolt::ProductNode>(x, y)});
      },
      Unclipped());
  ASSERT_GE(values.listings[0].size(), 2u);
  EXPECT_EQ(values.listings[0][0], "Load A, " + SlotText(x->valueSlot));
  EXPECT_EQ(values.listings[0][1], "MultiplyShift A, " + SlotText(y->valueSlot) + ", 15");
  EXPECT_EQ(Output16(values)[1], -7500);

  // Two computed factors: the first waits on the stack while the second is computed.
  const auto computed = RunBoth(
      [&](Graph& g) {
        x = Varying(g, 3 * 16384);
        y = Varying(g, -5000);
        auto* left = g.buffer.Make<kolt::SumNode>(x, g.Raw(16384));
        auto* right = g.buffer.Make<kolt::SumNode>(y, g.Raw(-1000));
        g.Output({g.buffer.Make<kolt::ProductNode>(left, right)});
      },
      Unclipped());
  // The right factor is computed first and pushed. The left one is then built in A, and the pop
  // brings the right one into D for the multiplication.
  const std::vector<std::string> expected = {"Load A, " + SlotText(y->valueSlot),
                                             "Add A, #-1000",
                                             "Push A",
                                             "Load A, " + SlotText(x->valueSlot),
                                             "Add A, #16384",
                                             "Pop D",
                                             "MultiplyShift A, D, 15"};
  const auto& listing = computed.listings[0];
  ASSERT_GE(listing.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(listing.begin(), listing.begin() + 7), expected);
  // 49152 + 16384 is 65536, or 2.0, and -5000 - 1000 is -6000, so the sample is -12000.
  EXPECT_EQ(Output16(computed)[1], (65536 * -6000) >> 15);

  // A factor that was computed before is read from its slot.
  SignalNode* s = nullptr;
  const auto reused = RunBoth(
      [&](Graph& g) {
        x = Varying(g, 16384);
        s = g.buffer.Make<kolt::SumNode>(x, g.Raw(100));
        // The same node serves as both factors. Its first use computes it and its second reads the
        // slot, so nothing has to be pushed. The result is 16484 * 16484 >> 15 = 8292.
        auto* square = g.buffer.Make<kolt::ProductNode>(s, s);
        g.Output({square});
      },
      Unclipped());
  EXPECT_EQ(CountOps(reused.listings[0], "MultiplyShift A, [S+" + std::to_string(s->valueSlot)), 1);
  EXPECT_EQ(CountOps(reused.listings[0], "Push"), 0);
  EXPECT_EQ(Output16(reused)[1], static_cast<std::int16_t>((16484 * 16484) >> 15));
}

TEST(ProductTest, ConstantZeroMakesTheProductConstantButCountsTheOperand) {
  SignalNode* x = nullptr;
  SignalNode* product = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        x = Varying(g, 777);
        product = g.buffer.Make<kolt::ProductNode>(g.Raw(0), x);
        g.Output({product});
      },
      Unclipped());
  // The product is constant although x changes, so an immediate 0 is loaded and x is not read. x
  // still counts one use.
  EXPECT_TRUE(product->isConstant);
  EXPECT_EQ(x->refCount, 1);
  EXPECT_EQ(outcome.listings[0][0], "Load A, #0");
  EXPECT_EQ(CountOps(outcome.listings[0], "Load A, " + SlotText(x->valueSlot)), 0);
  EXPECT_EQ(Output16(outcome), std::vector<std::int16_t>(4, 0));
}

TEST(SumTest, ConstantPartIsOneImmediateAfterTheVariableOperands) {
  SignalNode* x = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        x = Varying(g, 20000);
        // x - 0.25, as the parser builds it.
        SignalNode* negated = kolt::Multiply(g.Constant(0.25), g.Raw(-32768));
        // 0.25 is 8192, and times -1.0 it folds to -8192. The subtraction thus becomes an addition
        // with a negative immediate, giving 20000 - 8192 = 11808 from sample 1 on.
        g.Output({kolt::Add(x, negated)});
      },
      Unclipped());
  const auto& listing = outcome.listings[0];
  ASSERT_GE(listing.size(), 2u);
  EXPECT_EQ(listing[0], "Load A, " + SlotText(x->valueSlot));
  EXPECT_EQ(listing[1], "Add A, #-8192");
  EXPECT_EQ(Output16(outcome), (std::vector<std::int16_t>{-8192, 11808, 11808, 11808}));
}

TEST(SumTest, OperandsAreComputedIntoSlotsAndTheLowestLast) {
  SignalNode* x = nullptr;
  SignalNode* y = nullptr;
  SignalNode* z = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        x = Varying(g, 1);
        y = Varying(g, 20);
        z = Varying(g, 300);
        // The constants 4000 and 50000 are spread among the operands, but are gathered into the
        // single immediate 54000 that is added last.
        auto* sum = g.buffer.Make<kolt::SumNode>(x, g.Raw(4000));
        sum->AddOperand(y);
        sum->AddOperand(z);
        sum->AddOperand(g.Raw(50000));
        g.Output({sum});
      },
      Unclipped());
  // Value nodes count as emitted, so EmitToSlot leaves them in their slots.
  const std::vector<std::string> expected = {"Load A, " + SlotText(x->valueSlot),
                                             "Add A, " + SlotText(y->valueSlot),
                                             "Add A, " + SlotText(z->valueSlot), "Add A, #54000"};
  const auto& listing = outcome.listings[0];
  ASSERT_GE(listing.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(listing.begin(), listing.begin() + 4), expected);
  // 1 + 20 + 300 + 54000 = 54321 does not fit in 16 bits and wraps to -11215.
  EXPECT_EQ(Output16(outcome)[1], static_cast<std::int16_t>(54321));
}

TEST(SumTest, ConstantExpressionsProduceNoCode) {
  const auto outcome = RunBoth(
      [](Graph& g) {
        // These nodes are made without the folding factories, so the nodes themselves must
        // recognise constant operands: (0.5 + 0.25) * 0.5 = 0.375, which is 12288, and the negated
        // absolute value is -12288.
        auto* sum = g.buffer.Make<kolt::SumNode>(g.Constant(0.5), g.Constant(0.25));
        auto* product = g.buffer.Make<kolt::ProductNode>(sum, g.Constant(0.5));
        g.Output({g.buffer.Make<kolt::AbsNode>(product, true)});
      },
      Unclipped());
  const auto& listing = outcome.listings[0];
  ASSERT_GE(listing.size(), 1u);
  EXPECT_EQ(listing[0], "Load A, #-12288");
  EXPECT_EQ(CountOps(listing, "Load"), 1);
  EXPECT_EQ(Output16(outcome), std::vector<std::int16_t>(4, -12288));
}

// A node with three consumers is computed once and stored; the later uses load the slot. A node
// with one consumer touches no memory.
TEST(UseCountTest, SharedNodeIsComputedOnceAndStored) {
  SignalNode* shared = nullptr;
  SignalNode* single = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        SignalNode* x = Varying(g, 1000);
        SignalNode* y = Varying(g, 2000);
        single = g.buffer.Make<kolt::ProductNode>(x, y);
        shared = g.buffer.Make<kolt::SumNode>(single, g.Raw(7));
        std::vector<SignalNode*> consumers;
        for (int i = 1; i <= 3; ++i) {
          consumers.push_back(g.buffer.Make<kolt::SumNode>(shared, g.Raw(i)));
        }
        g.Output({consumers[0], consumers[1]});
        g.Output({consumers[2]});
      },
      Unclipped());
  const auto& listing = outcome.listings[0];
  EXPECT_EQ(shared->refCount, 3);
  EXPECT_EQ(CountOps(listing, "MultiplyShift"), 1);
  EXPECT_EQ(CountOps(listing, "Store32 " + SlotText(shared->valueSlot)), 1);
  // Three consumers but two loads: the first consumer takes the value from A, where it was just
  // computed.
  EXPECT_EQ(CountOps(listing, "Load A, " + SlotText(shared->valueSlot)), 2);
  EXPECT_EQ(CountOps(listing, "Store32 " + SlotText(single->valueSlot)), 0);
  EXPECT_EQ(CountOps(listing, "Load A, " + SlotText(single->valueSlot)), 0);
  // 2000000 >> 15 is 61, and 7 more makes 68.
  const std::int16_t base = static_cast<std::int16_t>((1000 * 2000 >> 15) + 7);
  // The first output has two signals, interleaved by sample, so indexes 2 and 3 are its two values
  // at sample 1. The second output has one signal, and its sample 1 is at index 1.
  EXPECT_EQ(Output16(outcome, 0)[2], base + 1);
  EXPECT_EQ(Output16(outcome, 0)[3], base + 2);
  EXPECT_EQ(Output16(outcome, 1)[1], base + 3);
}

struct CompareCase {
  const char* name;
  bool aConstant;
  bool bConstant;
  std::string test;  // the Compare operation expected in the code
};

// comp(a > b, c, d): c exactly when a > b, whichever operand is compared as the immediate.
TEST(CompareTest, SelectsIfGreaterExactlyWhenAIsGreater) {
  // One below, equal to, one above and far below the value of a. The equal case separates
  // "greater" from "greater or equal" and must select d.
  const std::int32_t levels[] = {16383, 16384, 16385, -16384};
  for (bool aConstant : {true, false}) {
    for (bool bConstant : {true, false}) {
      for (std::int32_t level : levels) {
        SignalNode* c = nullptr;
        SignalNode* d = nullptr;
        const auto outcome = RunBoth(
            [&](Graph& g) {
              SignalNode* a =
                  aConstant ? static_cast<SignalNode*>(g.Raw(16384)) : Varying(g, 16384);
              SignalNode* b =
                  bConstant ? static_cast<SignalNode*>(g.Raw(level)) : Varying(g, level);
              c = Varying(g, 111);
              d = Varying(g, -222);
              g.Output({g.buffer.Make<kolt::CompareNode>(a, b, c, d)});
            },
            Unclipped());
        const bool greater = 16384 > level;
        const std::string name = std::string(aConstant ? "const " : "var ") +
                                 (bConstant ? "const " : "var ") + std::to_string(level);
        EXPECT_EQ(Output16(outcome)[1], greater ? 111 : -222) << name;
        const auto& listing = outcome.listings[0];
        // With two constants the choice is made while the code is generated, so no comparison
        // appears in it.
        if (aConstant && bConstant) {
          EXPECT_EQ(CountOps(listing, "Compare"), 0) << name;
        } else if (aConstant) {
          // The immediate can only be the second operand, so b is loaded and compared with a. The
          // test is mirrored with it: a > b becomes b < a, hence Less. With b as the immediate, a
          // stays on the left and the jump is Greater.
          EXPECT_EQ(CountOps(listing, "Compare A, #16384"), 1) << name;
          EXPECT_EQ(CountOps(listing, "JumpIf Less"), 1) << name;
        } else if (bConstant) {
          EXPECT_EQ(CountOps(listing, "Compare A, #" + std::to_string(level)), 1) << name;
          EXPECT_EQ(CountOps(listing, "JumpIf Greater"), 1) << name;
        } else {
          EXPECT_EQ(CountOps(listing, "Compare"), 1) << name;
        }
      }
    }
  }
}

TEST(CompareTest, OperandsNotYetComputedAreComparedThroughTheStack) {
  const auto outcome = RunBoth(
      [](Graph& g) {
        SignalNode* a = g.buffer.Make<kolt::SumNode>(Varying(g, 10), g.Raw(1));
        SignalNode* b = g.buffer.Make<kolt::SumNode>(Varying(g, 10), g.Raw(2));
        // a is 11 and b is 12 at sample 1, so c is 23. It uses both compared operands again, and
        // the second output compares them in the other order, so their values have to survive the
        // first comparison.
        SignalNode* c = g.buffer.Make<kolt::SumNode>(a, b);
        g.Output({g.buffer.Make<kolt::CompareNode>(a, b, g.Raw(5), c)});
        g.Output({g.buffer.Make<kolt::CompareNode>(b, a, g.Raw(5), c)});
      },
      Unclipped());
  EXPECT_EQ(Output16(outcome, 0)[1], 23);
  EXPECT_EQ(Output16(outcome, 1)[1], 5);
}

TEST(AbsTest, AbsoluteValueAndItsNegation) {
  struct Case {
    std::int32_t x;
    bool negate;
    std::int16_t expected;
  };
  const Case cases[] = {{-300, false, 300}, {300, false, 300}, {0, false, 0},
                        {-300, true, -300}, {300, true, -300}, {0, true, 0}};
  for (const Case& c : cases) {
    const auto outcome = RunBoth(
        [&](Graph& g) { g.Output({g.buffer.Make<kolt::AbsNode>(Varying(g, c.x), c.negate)}); },
        Unclipped());
    EXPECT_EQ(Output16(outcome)[1], c.expected) << c.x << (c.negate ? " negated" : "");
  }
  // -2^31 has no positive counterpart: it stays -2^31, which shows as a negative comparison.
  const auto minimum = RunBoth(
      [&](Graph& g) {
        SignalNode* abs = g.buffer.Make<kolt::AbsNode>(Varying(g, INT32_MIN));
        // The low 16 bits of -2^31 are 0, so the value itself would not show in the output. The
        // comparison makes its sign visible: 0 > abs selects 1, and a non-negative result would
        // select 2.
        g.Output({g.buffer.Make<kolt::CompareNode>(g.Raw(0), abs, g.Raw(1), g.Raw(2))});
      },
      Unclipped());
  EXPECT_EQ(Output16(minimum)[1], 1);
}

// abs of a value that is constant in one block and changing in the next is emitted again in
// the next block rather than staying the immediate of the first.
TEST(AbsTest, IsEmittedAgainWhenItsInputStopsBeingConstant) {
  const auto outcome = RunBoth(
      [](Graph& g) {
        auto* x = g.buffer.Make<kolt::MidiValueNode>(-50);
        // The change falls in block 1 at sample 2, so x is constant throughout block 0.
        g.Change(x, 1, 2, -70);
        g.Output({g.buffer.Make<kolt::AbsNode>(x)});
      },
      [] {
        RunSettings settings = Unclipped();
        settings.blocks = 2;
        return settings;
      }());
  // In block 0 the absolute value is known beforehand and becomes the immediate 50, without a
  // comparison. Block 1 needs the comparison.
  EXPECT_EQ(CountOps(outcome.listings[0], "Compare"), 0);
  EXPECT_EQ(outcome.listings[0][0], "Load A, #50");
  EXPECT_EQ(CountOps(outcome.listings[1], "Compare"), 1);
  // Two blocks of four samples: 50 holds for the first block and two samples of the second, then
  // 70 follows.
  EXPECT_EQ(Output16(outcome), (std::vector<std::int16_t>{50, 50, 50, 50, 50, 50, 70, 70}));
}

}  // namespace
