#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "kolt/graph/emitter.h"
#include "kolt/graph/value_ranges.h"

namespace {

using kolt::Emitter;
using kolt::Operand;
using kolt::ValueRange;
using kolt::Width;

constexpr kolt::Reg A = kolt::Reg::Accumulator;
constexpr kolt::Reg D = kolt::Reg::Partner;
constexpr ValueRange kAnything{INT32_MIN, INT32_MAX};

Operand Sample(Width width) {
  return Operand::At(kolt::SampleAt(0), width);
}

// A Compare and JumpIf to a new label, which the caller binds.
kolt::Label SkipIf(Emitter& e, kolt::Condition condition) {
  const kolt::Label skip = e.NewLabel();
  e.Compare(A, Emitter::Imm(0));
  e.JumpIf(condition, skip);
  return skip;
}

struct RangeCase {
  const char* name;
  std::function<void(Emitter&)> emit;  // ends with a Clip16 of A, whose target range is asked
  ValueRange range;
};

const RangeCase kRangeCases[] = {
    {"a 16-bit load shifted right",
     [](Emitter& e) {
       e.Load(A, Sample(Width::Int16));
       e.ShiftRightArithmetic(1);
     },
     {-16384, 16383}},
    {"an unsigned byte masked",
     [](Emitter& e) {
       e.Load(A, Sample(Width::UInt8));
       e.And(A, Emitter::Imm(0xF0));
     },
     {0, 0xF0}},
    {"a mask of anything by a positive mask",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.And(A, Emitter::Imm(1000));
     },
     {0, 1000}},
    {"a signed byte times a 16-bit value, shifted by 15",
     [](Emitter& e) {
       e.Load(D, Sample(Width::Int16));
       e.Load(A, Sample(Width::Int8));
       e.MultiplyShift(Emitter::R(D), 15);
     },
     {-128, 128}},
    {"a product past 32 bits is anything",
     [](Emitter& e) {
       e.Load(A, Sample(Width::Int16));
       e.MultiplyShift(Emitter::Imm(1 << 20), 0);
     },
     kAnything},
    {"a sum that may wrap is anything",
     [](Emitter& e) {
       e.Load(A, Sample(Width::UInt16));
       e.ShiftLeft(15);
       e.AddImmediate(1 << 30);
     },
     kAnything},
    {"a sum of copies",
     [](Emitter& e) {
       e.Load(A, Sample(Width::Int8));
       e.Load(D, Emitter::R(A));
       e.Subtract(D, Emitter::Imm(1000));
       e.Add(A, Emitter::R(D));
     },
     {-1256, -746}},
    {"a logical shift of a negative value",
     [](Emitter& e) {
       e.Load(A, Sample(Width::Int8));
       e.ShiftRightLogical(20);
     },
     {0, 4095}},
    {"negated and complemented",
     [](Emitter& e) {
       e.Load(A, Sample(Width::UInt8));
       e.Negate();
       e.Complement();
     },
     {-1, 254}},
    {"a clip of anything",
     [](Emitter& e) {
       e.LoadSlot(4);
       e.Clip16();
     },
     {-32768, 32767}},
    {"a forward jump joins its ranges at the label",
     [](Emitter& e) {
       e.Load(A, Sample(Width::Int8));
       const kolt::Label skip = SkipIf(e, kolt::Condition::Less);
       e.LoadImmediate(300);
       e.Bind(skip);
     },
     {-128, 300}},
    {"a label after a jump knows only its jumps",
     [](Emitter& e) {
       e.LoadImmediate(7);
       const kolt::Label skip = SkipIf(e, kolt::Condition::Less);
       const kolt::Label done = e.NewLabel();
       e.Jump(done);
       e.Bind(skip);
       e.LoadImmediate(9);
       e.Bind(done);
     },
     {7, 9}},
    {"a label that a later jump goes back to knows nothing",
     [](Emitter& e) {
       e.LoadImmediate(7);
       const kolt::Label top = e.NewLabel();
       e.Bind(top);
       e.AddImmediate(1);
       e.Compare(A, Emitter::Imm(20));
       e.JumpIf(kolt::Condition::Less, top);
     },
     kAnything},
    {"loads between the Compare and its JumpIf reach the label",
     [](Emitter& e) {
       e.LoadImmediate(1);
       const kolt::Label skip = e.NewLabel();
       e.Compare(A, Emitter::Imm(0));
       e.LoadImmediate(-5);
       e.JumpIf(kolt::Condition::Less, skip);
       e.LoadImmediate(5);
       e.Bind(skip);
     },
     {-5, 5}},
    {"a popped value is anything",
     [](Emitter& e) {
       e.LoadImmediate(1);
       e.Push(A);
       e.Pop(A);
     },
     kAnything},
};

TEST(ValueRanges, FollowTheStreamThroughArithmeticAndLabels) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(c.name);
    Emitter emitter;
    c.emit(emitter);
    emitter.Clip16();
    const std::vector<kolt::OperandRanges> ranges = kolt::RangesBefore(emitter.Operations());
    ASSERT_EQ(ranges.size(), emitter.Operations().size());
    EXPECT_EQ(ranges.back().target, c.range);
  }
}

TEST(ValueRanges, AnImmediateOrRegisterSourceHasItsRange) {
  Emitter emitter;
  emitter.Load(D, Sample(Width::UInt8));
  emitter.Add(A, Emitter::R(D));
  emitter.Add(A, Emitter::Imm(-3));
  emitter.AddSlot(8);
  const std::vector<kolt::OperandRanges> ranges = kolt::RangesBefore(emitter.Operations());
  EXPECT_EQ(ranges[1].source, (ValueRange{0, 255}));
  EXPECT_EQ(ranges[1].target, kAnything);
  EXPECT_EQ(ranges[2].source, (ValueRange{-3, -3}));
  EXPECT_EQ(ranges[3].source, kAnything);
}

}  // namespace
