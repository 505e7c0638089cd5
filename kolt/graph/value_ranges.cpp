/*
 * Bounds the values each register can hold at every point of a stretch of operations, by interval
 * arithmetic on low and high ends. An operation's rule replaces the range of the register it
 * writes with one that holds every possible result; a bound that would leave 32 bits makes it the
 * whole range. A jump saves the current ranges with its label, and entering the label merges them
 * with what falls through from above. Operations must be taken in order, each label entered before
 * its Bind is stepped past, since the rules build on the ranges left so far.
 */
#include "kolt/graph/value_ranges.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace kolt {

namespace {

constexpr ValueRange kAnything{};

// The range of low .. high, or anything when it leaves 32 bits (the value would wrap).
ValueRange Checked(std::int64_t low, std::int64_t high) {
  // Clamping would be wrong here: INT32_MAX + 1 wraps to INT32_MIN, so a wrapped result can lie at
  // either end.
  if (low < INT32_MIN || high > INT32_MAX) return kAnything;
  return ValueRange{static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
}

// The result also covers any gap between the two: 0 .. 1 joined with 10 .. 12 gives 0 .. 12.
ValueRange Join(ValueRange a, ValueRange b) {
  return ValueRange{std::min(a.low, b.low), std::max(a.high, b.high)};
}

// The range of each width's loads, in the order of Width.
constexpr ValueRange kWidthRanges[] = {{-128, 127}, {0, 255}, {-32768, 32767}, {0, 65535}, {}};

ValueRange OfWidth(Width width) {
  return kWidthRanges[static_cast<std::size_t>(width)];
}

// 0 .. 2^k - 1, the smallest such that holds `high` (not negative).
std::int64_t OnesUpTo(std::int32_t high) {
  // For high = 5 this runs 0, 1, 3, 7 and stops at 7; for 0 it stays 0.
  std::int64_t ones = 0;
  while (ones < high) ones = ones * 2 + 1;
  return ones;
}

ValueRange Bitwise(Op op, ValueRange a, ValueRange b) {
  const bool aPositive = a.low >= 0;
  const bool bPositive = b.low >= 0;
  if (op == Op::And) {
    // And can only clear bits, so a non-negative operand bounds the result by its own high,
    // whatever the other operand is.
    if (aPositive && bPositive) return ValueRange{0, std::min(a.high, b.high)};
    if (aPositive) return ValueRange{0, a.high};
    if (bPositive) return ValueRange{0, b.high};
    return kAnything;
  }
  if (!aPositive || !bPositive) return kAnything;
  // The larger high alone is no bound, since 4 | 3 is 7. Neither Or nor Xor can set a bit above
  // the highest one in use, so filling all bits below it is enough.
  return Checked(0, OnesUpTo(std::max(a.high, b.high)));
}

ValueRange Product(ValueRange a, ValueRange b, int shift) {
  const std::int64_t corners[] = {std::int64_t{a.low} * b.low, std::int64_t{a.low} * b.high,
                                  std::int64_t{a.high} * b.low, std::int64_t{a.high} * b.high};
  // A product over two intervals has its extremes at the corners: -3 .. 2 times -5 .. 4 gives 15,
  // -12, -10 and 8, hence -12 .. 15. The shift keeps order, so it can be applied to the two
  // extremes afterwards.
  const auto [lowest, highest] = std::minmax_element(std::begin(corners), std::end(corners));
  return Checked(*lowest >> shift, *highest >> shift);
}

ValueRange Limited(ValueRange a, std::int32_t lowest, std::int32_t highest) {
  return ValueRange{std::clamp(a.low, lowest, highest), std::clamp(a.high, lowest, highest)};
}

ValueRange Sum(ValueRange a, ValueRange b) {
  return Checked(std::int64_t{a.low} + b.low, std::int64_t{a.high} + b.high);
}

ValueRange Difference(ValueRange a, ValueRange b) {
  // The ends cross over: 0 .. 10 minus 2 .. 3 is -3 .. 8.
  return Checked(std::int64_t{a.low} - b.high, std::int64_t{a.high} - b.low);
}

ValueRange ShiftedLeft(ValueRange a, int count) {
  return Checked(std::int64_t{a.low} * (std::int64_t{1} << count),
                 std::int64_t{a.high} * (std::int64_t{1} << count));
}

ValueRange ShiftedRightLogical(ValueRange a, int count) {
  if (a.low >= 0) return ValueRange{a.low >> count, a.high >> count};
  // A negative value shifts as a large unsigned one, so only the count bounds the result: 17
  // leaves 15 bits, 0 .. 32767. With a count of 0 the sign bit survives and nothing is gained.
  return count == 0 ? kAnything : Checked(0, (std::int64_t{1} << (32 - count)) - 1);
}

template <typename Ranges>
Ranges JoinAll(const Ranges& a, const Ranges& b) {
  Ranges joined;
  for (std::size_t r = 0; r < joined.size(); ++r) joined[r] = Join(a[r], b[r]);
  return joined;
}

}  // namespace

void RangeTracker::FindJumps(std::size_t from) {
  for (std::size_t i = from; i < operations_.size(); ++i) {
    const Operation& operation = operations_[i];
    if (!IsControl(operation.op)) continue;
    if (operation.label >= labels_.size()) labels_.resize(operation.label + 1);
    // Positions rise through the scan, so the last assignment to stay is the furthest jump.
    if (operation.op != Op::Bind) labels_[operation.label].lastJump = i;
  }
}

RangeTracker::LabelRanges& RangeTracker::LabelOf(const Operation& operation) {
  const std::size_t at = PositionOf(operation);
  // The position comes from the address, so a copy of an operation is refused even when its
  // contents match. An address below the span wraps round to a huge position and fails the first
  // test.
  if (at >= operations_.size() || &operations_[at] != &operation) {
    throw std::logic_error("the range tracker was given an operation outside its stretch");
  }
  // One scan sizes the table for every label from here to the end of the stretch, so the
  // references returned later stay valid.
  if (labels_.empty()) FindJumps(at);
  return labels_[operation.label];
}

void RangeTracker::EnterLabel(const Operation& bind) {
  const LabelRanges& label = LabelOf(bind);
  // A jump further down will bring ranges that are not known yet, so nothing learned so far may be
  // kept.
  if (label.lastJump > PositionOf(bind)) {
    ranges_ = Ranges{};
  } else if (label.reached) {
    ranges_ = reached_ ? JoinAll(ranges_, label.ranges) : label.ranges;
  } else if (!reached_) {
    // Neither a jump nor the fall-through leads here as far as the stretch shows, and the ranges
    // still held are leftovers from before the last Jump.
    ranges_ = Ranges{};
  }
  reached_ = true;
}

// What a jump back to a bound label leaves there is never read.
void RangeTracker::PassJump(const Operation& jump) {
  LabelRanges& label = LabelOf(jump);
  // A jump that is itself behind an unconditional Jump adds nothing, or its stale ranges would
  // widen the label's.
  if (reached_) {
    label.ranges = label.reached ? JoinAll(label.ranges, ranges_) : ranges_;
    label.reached = true;
  }
  // A JumpIf keeps the ranges for the path that falls through; its condition narrows neither path.
  if (jump.op == Op::Jump) reached_ = false;
}

// The target's range after the operation where it writes the target; a switch on a constant,
// which leaves one case in each rule.
template <Op kOp>
void RangeTracker::Follow(RangeTracker& tracker, const Operation& operation) {
  ValueRange& target = tracker.ranges_[static_cast<std::size_t>(operation.target)];
  const int count = operation.count;
  const auto source = [&tracker, &operation] { return tracker.SourceRange(operation.source); };
  switch (kOp) {
    case Op::Load:
      target = operation.source.IsMemory() ? OfWidth(operation.source.width) : source();
      return;
    case Op::Add:
      target = Sum(target, source());
      return;
    case Op::Subtract:
      // The operands count as independent even when they are the same register: 0 .. 10 minus
      // itself gives -10 .. 10, wider than the true 0 but still correct.
      target = Difference(target, source());
      return;
    case Op::And:
    case Op::Or:
    case Op::Xor:
      target = Bitwise(kOp, target, source());
      return;
    case Op::ShiftLeft:
      target = ShiftedLeft(target, count);
      return;
    case Op::ShiftRightArithmetic:
      target = ValueRange{target.low >> count, target.high >> count};
      return;
    case Op::ShiftRightLogical:
      target = ShiftedRightLogical(target, count);
      return;
    case Op::Negate:
      // Negation reverses order, so the ends swap. Widening first lets -INT32_MIN show up as 2^31,
      // which Checked turns into the whole range.
      target = Checked(-std::int64_t{target.high}, -std::int64_t{target.low});
      return;
    case Op::Complement:
      // ~x is -x - 1, which reverses order but cannot overflow: -1 .. 5 becomes -6 .. 0.
      target = ValueRange{~target.high, ~target.low};
      return;
    case Op::SignExtend8:
      // Values that already fit are unchanged by the extension. Otherwise the low byte may be
      // anything, as 200 becomes -56.
      if (!target.Within(-128, 127)) target = OfWidth(Width::Int8);
      return;
    case Op::SignExtend16:
      if (!target.Within(-32768, 32767)) target = OfWidth(Width::Int16);
      return;
    case Op::MultiplyShift:
      target = Product(target, source(), count);
      return;
    case Op::Clip16:
      target = Limited(target, -32768, 32767);
      return;
    case Op::Pop:
      // Ranges are not followed through the stack, so even a value pushed a moment ago comes back
      // unknown.
      target = kAnything;
      return;
    case Op::Jump:
    case Op::JumpIf:
      tracker.PassJump(operation);
      return;
    // No register range changes here; a Bind's merging was done when the label was entered. An
    // operation that writes its target needs a case above, or the old range would wrongly stand.
    case Op::Store:
    case Op::AddToMemory:
    case Op::AddToMemory64:
    case Op::Push:
    case Op::Compare:
    case Op::Bind:
    case Op::LoadExternalBase:
    case Op::AdvanceSampleIndex:
      return;
  }
}

const std::array<RangeTracker::Rule, RangeTracker::kOpCount> RangeTracker::kRules =
    RulesOf(std::make_index_sequence<kOpCount>());

std::vector<OperandRanges> RangesBefore(std::span<const Operation> operations) {
  RangeTracker tracker(operations);
  std::vector<OperandRanges> before;
  before.reserve(operations.size());
  for (const Operation& operation : operations) {
    // A Bind changes what the tracker knows before the operation itself.
    before.push_back(tracker.Before(operation));
    // Stepping overwrites the target's range, so it must follow the snapshot; entry i of the
    // result then belongs to operation i.
    tracker.Step(operation);
  }
  return before;
}

}  // namespace kolt
