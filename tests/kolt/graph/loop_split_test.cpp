/*
 * Builds small streams of operations with an Emitter and checks how a long sample loop may be
 * divided into parts. The legality of a cut, the liveness of registers, the moving of state
 * updates and the final plan are tested on their own or together on sums of sines. Positions
 * matter throughout: a cut at c falls between operations c - 1 and c, so an operation inserted
 * into a stream shifts the numbers expected from it.
 */
#include "kolt/graph/loop_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kolt/graph/emitter.h"

namespace {

using kolt::Emitter;
using kolt::LegalCuts;
using kolt::LiveBefore;
using kolt::Operation;
using kolt::RegisterBit;
using kolt::RegisterSet;
using kolt::SampleAt;
using kolt::StateSlot;
using kolt::Width;

constexpr std::int32_t kTable = 0x10000;
constexpr std::int32_t kOutput = 0x40000;

// One sine term as the wavegen node emits it: the phase's top 15 bits index the table.
void Sine(Emitter& out, kolt::StateOffset phase) {
  out.Load(Emitter::B, Emitter::Slot(phase));
  // The shift by 17 leaves at most 32767 in B, so the table read ends at most 65535 bytes past
  // kTable. The cut analysis depends on this bound, as the cases with and without the shift show.
  out.ShiftRightLogical(17, Emitter::B);
  out.Load(Emitter::A, kolt::Operand::At(SampleAt(kTable, Emitter::B, 2), Width::Int16));
}

// The phase advances after everything has computed, as the nodes emit them.
void AdvancePhases(Emitter& out, int count) {
  for (int i = 0; i < count; ++i) {
    out.AddToMemory(StateSlot(static_cast<kolt::StateOffset>(16 + 4 * i)), Emitter::Imm(1000 + i));
  }
}

void StoreOutput(Emitter& out) {
  out.Store(SampleAt(kOutput, Emitter::I, 2), Width::Int16, Emitter::R(Emitter::A));
}

// The positions where a cut is legal, from 1 to n - 1.
std::vector<std::size_t> Legal(const std::vector<Operation>& operations,
                               std::uint32_t samples = 64) {
  const std::vector<bool> legal = LegalCuts(operations, samples);
  std::vector<std::size_t> positions;
  for (std::size_t c = 1; c + 1 <= operations.size(); ++c) {
    if (c < operations.size() && legal[c]) positions.push_back(c);
  }
  return positions;
}

std::vector<Operation> Hoisted(const std::vector<Operation>& operations) {
  std::vector<Operation> hoisted;
  for (std::size_t i : kolt::HoistedUpdates(operations)) hoisted.push_back(operations[i]);
  return hoisted;
}

// A sum of three sines into an output, phases advanced at the end.
std::vector<Operation> SumOfSines() {
  // After hoisting, a term takes five operations: the phase load, its update, the shift, the table
  // load and one operation on the total. The test below relies on this, with updates at 1 and 6
  // and cuts at 5 and 10.
  Emitter out;
  Sine(out, 16);
  out.StartTotal();
  Sine(out, 20);
  out.AddToTotal();
  Sine(out, 24);
  out.AddToTotal();
  out.Load(Emitter::A, Emitter::Imm(0));
  out.EndTotal();
  StoreOutput(out);
  AdvancePhases(out, 3);
  out.AdvanceSampleIndex();
  out.Finish();
  return out.Operations();
}

TEST(LoopSplitTest, PhaseUpdatesMoveBesideTheirLoadsAndOpenCutsBetweenTerms) {
  const std::vector<Operation> stream = SumOfSines();
  // As emitted, every phase is read early and written late: no cut between.
  EXPECT_EQ(Legal(stream), (std::vector<std::size_t>{stream.size() - 1}));
  const std::vector<Operation> hoisted = Hoisted(stream);
  ASSERT_EQ(hoisted.size(), stream.size());
  EXPECT_EQ(hoisted[1].op, kolt::Op::AddToMemory);
  EXPECT_EQ(hoisted[1].memory, StateSlot(16));
  EXPECT_EQ(hoisted[6].memory, StateSlot(20));
  EXPECT_EQ(hoisted.back().op, kolt::Op::AdvanceSampleIndex);
  // Between the terms, the running total carried.
  const std::vector<std::size_t> legal = Legal(hoisted);
  const std::vector<RegisterSet> live = LiveBefore(hoisted);
  for (std::size_t c : {std::size_t{5}, std::size_t{10}}) {
    EXPECT_NE(std::find(legal.begin(), legal.end(), c), legal.end()) << c;
    EXPECT_EQ(live[c], RegisterBit(kolt::Reg::Total)) << c;
  }
  // After the sample index advanced nothing is cut.
  EXPECT_EQ(legal.back(), hoisted.size() - 1);
}

TEST(LoopSplitTest, MemoryWrittenOnOneSideAndAccessedOnTheOtherForbidsTheCut) {
  struct Case {
    std::string what;
    std::function<void(Emitter&)> emit;
    std::vector<std::size_t> legal;
  };
  const std::vector<Case> cases = {
      {"feedback: a slot read, later stored from a register",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         out.StoreSlot(12);
         out.Load(Emitter::A, Emitter::Slot(12));
         out.StoreSlot(8);
       },
       {}},
      {"two slots that only overlap in one byte",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         out.StoreSlot(20);
         out.Load(Emitter::A, Emitter::Slot(24));
         // The load of slot 8 covers bytes 8 to 11 and this store covers byte 11 alone. One shared
         // byte is enough to forbid the cuts between them.
         out.Store(StateSlot(11), Width::UInt8, Emitter::R(Emitter::A));
       },
       {}},
      {"distinct slots",
       [](Emitter& out) {
         // At positions 1 and 3 the loaded value is still in the Accumulator. A live register does
         // not forbid a cut here, it has to be carried over.
         out.Load(Emitter::A, Emitter::Slot(8));
         out.StoreSlot(20);
         out.Load(Emitter::A, Emitter::Slot(12));
         out.StoreSlot(24);
       },
       {1, 2, 3}},
      {"a delay line written at the sample and read by a tap",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         // Over the 64 samples the store covers offsets 400 to 655 from kOutput and the tap 200 to
         // 455. They meet from 400 to 455, so position 2, between the two, is not legal, though
         // within one sample they are 200 bytes apart.
         out.Store(SampleAt(kOutput + 400, Emitter::I, 4), Width::Int32, Emitter::R(Emitter::A));
         out.Load(Emitter::A, kolt::Operand::At(SampleAt(kOutput + 200, Emitter::I, 4)));
         out.StoreSlot(12);
       },
       {1, 3}},
      {"the same two accesses, the line far from the tap",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         out.Store(SampleAt(kOutput + 400, Emitter::I, 4), Width::Int32, Emitter::R(Emitter::A));
         // With a scale of 1 the tap covers offsets 100 to 166, including the 4 bytes of its last
         // read. That ends below the store's 400, so position 2 opens.
         out.Load(Emitter::A, kolt::Operand::At(SampleAt(kOutput + 100, Emitter::I, 1)));
         out.StoreSlot(12);
       },
       {1, 2, 3}},
      {"a table index bounded by its shift stays below the output",
       [](Emitter& out) {
         Sine(out, 8);
         out.StoreSlot(12);
         out.Load(Emitter::A, Emitter::Imm(1));
         out.Store(SampleAt(kTable + 0x10000, Emitter::I, 2), Width::Int16, Emitter::R(Emitter::A));
       },
       {1, 2, 3, 4, 5}},
      {"an unbounded table index may reach the output",
       [](Emitter& out) {
         out.Load(Emitter::B, Emitter::Slot(8));
         // Without the shift B can hold any 32-bit value, so this read may touch the bytes the
         // store writes. Position 1 stays legal because it leaves both on the same side.
         out.Load(Emitter::A, kolt::Operand::At(SampleAt(kTable, Emitter::B, 2), Width::Int16));
         out.StoreSlot(12);
         out.Load(Emitter::A, Emitter::Imm(1));
         out.Store(SampleAt(kTable + 0x10000, Emitter::I, 2), Width::Int16, Emitter::R(Emitter::A));
       },
       {1}},
      {"External areas may be one another",
       [](Emitter& out) {
         out.LoadExternalBase(8);
         out.Load(Emitter::A, kolt::Operand::At(SampleAt(0, kolt::Base::External)));
         out.StoreSlot(16);
         out.LoadExternalBase(24);
         // The offsets 0 to 3 and 64 to 191 are apart, but the two bases come from different slots
         // and may point into the same area. Position 1 is refused as well, since it would
         // separate the base's load from the read through it.
         out.Store(SampleAt(64, Emitter::I, 2, kolt::Base::External), Width::Int16,
                   Emitter::R(Emitter::A));
       },
       {}},
      {"reads of the same bytes on both sides",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         out.StoreSlot(20);
         out.Load(Emitter::A, Emitter::Slot(8));
         out.StoreSlot(24);
       },
       {1, 2, 3}},
  };
  for (const Case& test : cases) {
    Emitter out;
    test.emit(out);
    out.Finish();
    EXPECT_EQ(Legal(out.Operations()), test.legal) << test.what;
  }
}

TEST(LoopSplitTest, StackLabelsComparesAndRegistersReadAtTheStartForbidCuts) {
  struct Case {
    std::string what;
    std::function<void(Emitter&)> emit;
    std::vector<std::size_t> legal;
  };
  const std::vector<Case> cases = {
      {"a value on the stack across a node",
       [](Emitter& out) {
         out.Load(Emitter::A, Emitter::Slot(8));
         out.Push(Emitter::A);
         out.Load(Emitter::A, Emitter::Slot(12));
         out.StoreSlot(16);
         out.Pop(Emitter::D);
         out.StoreSlot(20, Emitter::D);
       },
       {1, 5}},
      {"a jump over a node to its label",
       [](Emitter& out) {
         const kolt::Label skip = out.NewLabel();
         out.Load(Emitter::A, Emitter::Slot(8));
         // Position 2 would part the Compare from the JumpIf that uses its result, and 3 to 5 lie
         // between the jump and its label. From 6 on the label is behind the cut.
         out.Compare(Emitter::A, Emitter::Imm(0));
         out.JumpIf(kolt::Condition::Equal, skip);
         out.Load(Emitter::A, Emitter::Slot(12));
         out.StoreSlot(16);
         out.Bind(skip);
         out.Load(Emitter::A, Emitter::Slot(20));
         out.StoreSlot(24);
       },
       {1, 6, 7}},
      {"a backward jump",
       [](Emitter& out) {
         const kolt::Label again = out.NewLabel();
         out.Load(Emitter::A, Emitter::Slot(8));
         // The jump spans from this label at 1 to the JumpIf at 4, so cuts inside the span are
         // refused while those just before and just after it stand.
         out.Bind(again);
         out.Subtract(Emitter::A, Emitter::Imm(3));
         out.Compare(Emitter::A, Emitter::Imm(100));
         out.JumpIf(kolt::Condition::Greater, again);
         out.StoreSlot(16);
       },
       {1, 5}},
  };
  for (const Case& test : cases) {
    Emitter out;
    test.emit(out);
    out.Finish();
    EXPECT_EQ(Legal(out.Operations()), test.legal) << test.what;
  }
  // A register read before it is written carries a value from the last sample: no cut at all.
  Emitter out;
  // Add reads T before anything has written it, so its value comes from the end of the sample
  // before and stays live around the whole loop. The slots 8, 12 and 16 are distinct and would not
  // forbid the cuts themselves.
  out.Add(Emitter::T, Emitter::Imm(1));
  out.Load(Emitter::A, Emitter::R(Emitter::T));
  out.StoreSlot(8);
  out.Load(Emitter::A, Emitter::Slot(12));
  out.StoreSlot(16);
  out.Finish();
  EXPECT_EQ(LiveBefore(out.Operations())[0], RegisterBit(kolt::Reg::Total));
  EXPECT_TRUE(Legal(out.Operations()).empty());
}

TEST(LoopSplitTest, LivenessFollowsJumpsAndWrapsToTheNextSample) {
  Emitter out;
  const kolt::Label skip = out.NewLabel();
  out.Load(Emitter::A, Emitter::Slot(8));
  out.Load(Emitter::D, Emitter::Imm(5));
  out.Compare(Emitter::A, Emitter::Imm(0));
  out.JumpIf(kolt::Condition::Equal, skip);
  out.Load(Emitter::D, Emitter::Imm(7));
  out.Bind(skip);
  out.Add(Emitter::A, Emitter::R(Emitter::D));
  out.StoreSlot(12);
  out.Finish();
  // The result has one entry more than the stream. The last one stands for the end of the sample,
  // which takes its registers from the start of the next, and both are empty here because A and D
  // are written before they are read.
  const std::vector<RegisterSet> live = LiveBefore(out.Operations());
  const RegisterSet a = RegisterBit(kolt::Reg::Accumulator);
  const RegisterSet d = RegisterBit(kolt::Reg::Partner);
  EXPECT_EQ(live[2], a | d);  // at the Compare: D reaches the Add through the jump
  EXPECT_EQ(live[4], a);      // D is written again before the label
  EXPECT_EQ(live[5], a | d);
  EXPECT_EQ(live[0], 0);
  EXPECT_EQ(live[out.Operations().size()], 0);
}

TEST(LoopSplitTest, UpdatesStayBehindLabelsAndOtherAccessesOfTheirSlot) {
  Emitter out;
  const kolt::Label skip = out.NewLabel();
  out.Load(Emitter::A, Emitter::Slot(8));                   // 0
  out.Compare(Emitter::A, Emitter::Imm(0));                 // 1
  out.JumpIf(kolt::Condition::Equal, skip);                 // 2
  out.Load(Emitter::A, Emitter::Slot(12));                  // 3
  out.Bind(skip);                                           // 4
  out.Load(Emitter::A, Emitter::Slot(16));                  // 5
  out.StoreSlot(20);                                        // 6 stored from a register: stays
  out.AddToMemory(StateSlot(8), Emitter::Imm(1));           // 7 stays behind the label
  out.AddToMemory(StateSlot(16), Emitter::Imm(1));          // 8 moves behind 5
  out.Store(StateSlot(14), Width::Int16, Emitter::Imm(3));  // 9 overlaps 3, behind the label
  out.AddToMemory(StateSlot(16), Emitter::Imm(2));          // 10 behind 8, which moved
  out.Finish();
  // The entries are old positions. Updates that come to rest at the same place keep their order, 7
  // before 9 and 8 before 10. Operation 9 writes bytes 14 and 15, inside the load of slot 12, but
  // the label at 4 is the nearer barrier.
  const std::vector<std::size_t> order = kolt::HoistedUpdates(out.Operations());
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 7, 9, 5, 8, 10, 6}));
}

TEST(LoopSplitTest, OnlyLargeLoopsAreSplitIntoBoundedParts) {
  auto sines = [](int count) {
    Emitter out;
    Sine(out, 16);
    out.StartTotal();
    for (int i = 1; i < count; ++i) {
      Sine(out, static_cast<kolt::StateOffset>(16 + 4 * i));
      out.AddToTotal();
    }
    out.Load(Emitter::A, Emitter::Imm(0));
    out.EndTotal();
    StoreOutput(out);
    AdvancePhases(out, count);
    out.AdvanceSampleIndex();
    out.Finish();
    return out.Operations();
  };
  EXPECT_TRUE(kolt::PlanLoopSplit(sines(64), 64).cuts.empty());
  const kolt::LoopSplitLimits limits{4096, 1024};
  const std::vector<Operation> stream = sines(600);
  const kolt::LoopSplit split = kolt::PlanLoopSplit(stream, 256, limits);
  ASSERT_GE(split.cuts.size(), 10u);
  ASSERT_EQ(split.live.size(), split.cuts.size());
  ASSERT_EQ(split.operations.size(), stream.size());
  // Cuts are positions in the plan's own reordered operations, so their legality is computed on
  // those and not on the input stream.
  const std::vector<bool> legal = LegalCuts(split.operations, 256);
  std::size_t start = 0;
  for (std::size_t i = 0; i < split.cuts.size(); ++i) {
    EXPECT_TRUE(legal[split.cuts[i]]);
    EXPECT_GT(split.cuts[i], start);
    std::size_t bytes = 0;
    for (std::size_t k = start; k < split.cuts[i]; ++k) {
      bytes += kolt::EstimatedBytes(split.operations[k]);
    }
    EXPECT_LE(bytes, limits.partBytes);
    EXPECT_TRUE(split.live[i] & RegisterBit(kolt::Reg::Total));
    start = split.cuts[i];
  }
}

}  // namespace

// Whether a loop is split turns on its estimate alone, also for a stream of nearly only the
// largest operations, whose estimate comes closest to its length times the largest estimate.
TEST(LoopSplitTest, ALoopIsSplitExactlyWhenItsEstimateExceedsTheLimit) {
  Emitter out;
  for (kolt::StateOffset slot = 16; slot < 16 + 4 * 6; slot += 4) {
    out.LoadSlot(slot);
    // The load and the store of the same slot enclose a block of 42 operations that cannot be cut
    // inside, so the legal cuts lie between the six blocks and before the last operation.
    for (int i = 0; i < 40; ++i) out.Clip16();
    out.StoreSlot(slot);
  }
  out.AdvanceSampleIndex();
  out.Finish();
  const std::vector<Operation>& stream = out.Operations();
  std::size_t estimate = 0;
  for (const Operation& operation : stream) estimate += kolt::EstimatedBytes(operation);
  // The range takes in both sides of the boundary: at estimate - 1 the loop is split, at the
  // estimate itself it stays whole, so the comparison has to be strict.
  for (std::size_t limit = estimate - 60; limit <= estimate + 5; ++limit) {
    SCOPED_TRACE(limit);
    const kolt::LoopSplit split = kolt::PlanLoopSplit(stream, 64, {limit, 1024});
    EXPECT_EQ(!split.cuts.empty(), estimate > limit);
  }
}
