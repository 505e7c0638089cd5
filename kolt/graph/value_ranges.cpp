#include "kolt/graph/value_ranges.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace kolt {

namespace {

constexpr ValueRange kAnything{};

// The range of low .. high, or anything when it leaves 32 bits (the value would wrap).
ValueRange Checked(std::int64_t low, std::int64_t high) {
  if (low < INT32_MIN || high > INT32_MAX) return kAnything;
  return ValueRange{static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
}

ValueRange Join(ValueRange a, ValueRange b) {
  return ValueRange{std::min(a.low, b.low), std::max(a.high, b.high)};
}

ValueRange OfWidth(Width width) {
  switch (width) {
    case Width::Int8:
      return ValueRange{-128, 127};
    case Width::UInt8:
      return ValueRange{0, 255};
    case Width::Int16:
      return ValueRange{-32768, 32767};
    case Width::UInt16:
      return ValueRange{0, 65535};
    case Width::Int32:
      return kAnything;
  }
  return kAnything;
}

// 0 .. 2^k - 1, the smallest such that holds `high` (not negative).
std::int64_t OnesUpTo(std::int32_t high) {
  std::int64_t ones = 0;
  while (ones < high) ones = ones * 2 + 1;
  return ones;
}

ValueRange Bitwise(Op op, ValueRange a, ValueRange b) {
  const bool aPositive = a.low >= 0;
  const bool bPositive = b.low >= 0;
  if (op == Op::And) {
    if (aPositive && bPositive) return ValueRange{0, std::min(a.high, b.high)};
    if (aPositive) return ValueRange{0, a.high};
    if (bPositive) return ValueRange{0, b.high};
    return kAnything;
  }
  if (!aPositive || !bPositive) return kAnything;
  return Checked(0, OnesUpTo(std::max(a.high, b.high)));
}

ValueRange Product(ValueRange a, ValueRange b, int shift) {
  const std::int64_t corners[] = {std::int64_t{a.low} * b.low, std::int64_t{a.low} * b.high,
                                  std::int64_t{a.high} * b.low, std::int64_t{a.high} * b.high};
  const auto [lowest, highest] = std::minmax_element(std::begin(corners), std::end(corners));
  return Checked(*lowest >> shift, *highest >> shift);
}

ValueRange Limited(ValueRange a, std::int32_t lowest, std::int32_t highest) {
  return ValueRange{std::clamp(a.low, lowest, highest), std::clamp(a.high, lowest, highest)};
}

// The target's range after the operation, which writes it.
ValueRange After(const Operation& operation, ValueRange target, ValueRange source) {
  const int count = operation.count;
  switch (operation.op) {
    case Op::Load:
      return operation.source.IsMemory() ? OfWidth(operation.source.width) : source;
    case Op::Add:
      return Checked(std::int64_t{target.low} + source.low,
                     std::int64_t{target.high} + source.high);
    case Op::Subtract:
      return Checked(std::int64_t{target.low} - source.high,
                     std::int64_t{target.high} - source.low);
    case Op::And:
    case Op::Or:
    case Op::Xor:
      return Bitwise(operation.op, target, source);
    case Op::ShiftLeft:
      return Checked(std::int64_t{target.low} * (std::int64_t{1} << count),
                     std::int64_t{target.high} * (std::int64_t{1} << count));
    case Op::ShiftRightArithmetic:
      return ValueRange{target.low >> count, target.high >> count};
    case Op::ShiftRightLogical:
      if (target.low >= 0) return ValueRange{target.low >> count, target.high >> count};
      return count == 0 ? kAnything : Checked(0, (std::int64_t{1} << (32 - count)) - 1);
    case Op::Negate:
      return Checked(-std::int64_t{target.high}, -std::int64_t{target.low});
    case Op::Complement:
      return ValueRange{~target.high, ~target.low};
    case Op::SignExtend8:
      return target.Within(-128, 127) ? target : OfWidth(Width::Int8);
    case Op::SignExtend16:
      return target.Within(-32768, 32767) ? target : OfWidth(Width::Int16);
    case Op::MultiplyShift:
      return Product(target, source, count);
    case Op::Clip16:
      return Limited(target, -32768, 32767);
    default:
      return kAnything;
  }
}

template <typename Ranges>
Ranges JoinAll(const Ranges& a, const Ranges& b) {
  Ranges joined;
  for (std::size_t r = 0; r < joined.size(); ++r) joined[r] = Join(a[r], b[r]);
  return joined;
}

bool IsJump(Op op) {
  return op == Op::Jump || op == Op::JumpIf;
}

}  // namespace

RangeTracker::RangeTracker(std::span<const Operation> operations) {
  for (const Operation& operation : operations) {
    if (operation.op != Op::Bind && !IsJump(operation.op)) continue;
    if (operation.label >= labels_.size()) labels_.resize(operation.label + 1);
    LabelRanges& label = labels_[operation.label];
    if (operation.op == Op::Bind) label.bound = true;
    if (IsJump(operation.op) && label.bound) label.jumpedBack = true;
  }
}

void RangeTracker::EnterLabel(std::uint32_t id) {
  const LabelRanges& label = labels_[id];
  if (label.jumpedBack) {
    ranges_ = Ranges{};
  } else if (label.reached) {
    ranges_ = reached_ ? JoinAll(ranges_, label.ranges) : label.ranges;
  } else if (!reached_) {
    ranges_ = Ranges{};
  }
  reached_ = true;
}

void RangeTracker::Step(const Operation& operation) {
  if (IsJump(operation.op)) {
    LabelRanges& label = labels_[operation.label];
    if (!label.jumpedBack && reached_) {
      label.ranges = label.reached ? JoinAll(label.ranges, ranges_) : ranges_;
      label.reached = true;
    }
    if (operation.op == Op::Jump) reached_ = false;
  } else if (WritesTarget(operation.op)) {
    const std::size_t target = static_cast<std::size_t>(operation.target);
    ranges_[target] = After(operation, ranges_[target], SourceRange(operation.source));
  }
}

std::vector<OperandRanges> RangesBefore(std::span<const Operation> operations) {
  RangeTracker tracker(operations);
  std::vector<OperandRanges> before;
  before.reserve(operations.size());
  for (const Operation& operation : operations) {
    // A Bind changes what the tracker knows before the operation itself.
    before.push_back(tracker.Before(operation));
    tracker.Step(operation);
  }
  return before;
}

}  // namespace kolt
