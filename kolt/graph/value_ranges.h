#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kolt/graph/operation.h"

namespace kolt {

// The values a 32-bit register may hold, read as signed: low .. high.
struct ValueRange {
  std::int32_t low = INT32_MIN;
  std::int32_t high = INT32_MAX;

  bool Within(std::int64_t lowest, std::int64_t highest) const {
    return low >= lowest && high <= highest;
  }
  bool operator==(const ValueRange&) const = default;
};

// What an operation finds in its registers: the range of its target and of its register
// source (the whole 32 bits for any other source) before it runs.
struct OperandRanges {
  ValueRange target;
  ValueRange source;
};

// Follows the ranges of the machine model's registers through a contiguous stretch of the
// stream, one operation after another, nothing being known of any register at its start. A
// label's ranges join those of the forward jumps to it with the fall-through; a label that a
// later jump of the stretch goes back to knows nothing. Every jump to a label bound in the
// stretch must lie in the stretch (as in any stretch that the sample loop is cut into). An
// immediate source has its value as its range. Before (or Reach), then Step, take each of the
// stretch's own operations (elements of the span it was made with) in turn.
class RangeTracker {
 public:
  // Keeps the span only: the labels are looked at when the first jump or label comes.
  explicit RangeTracker(std::span<const Operation> operations) : operations_(operations) {}

  // Goes up to the next operation, `operation`, as Before does, without the ranges it finds:
  // for an operation whose ranges nobody asks for, at the cost of a test for a label.
  void Reach(const Operation& operation) {
    if (operation.op == Op::Bind) [[unlikely]] {
      EnterLabel(operation);
    }
  }
  // The ranges that the next operation, `operation`, finds.
  OperandRanges Before(const Operation& operation) {
    Reach(operation);
    return OperandRanges{ranges_[static_cast<std::size_t>(operation.target)],
                         SourceRange(operation.source)};
  }
  // Goes past `operation`, the next one: a call of its operation's rule, inline, since the
  // translator steps past every operation it translates.
  void Step(const Operation& operation) {
    kRules[static_cast<std::size_t>(operation.op)](*this, operation);
  }

 private:
  using Ranges = std::array<ValueRange, kRegisterCount>;
  using Rule = void (*)(RangeTracker&, const Operation&);
  static constexpr std::size_t kOpCount = static_cast<std::size_t>(Op::AdvanceSampleIndex) + 1;

  // The rule of each operation, Follow<op>.
  static const std::array<Rule, kOpCount> kRules;
  template <Op kOp>
  static void Follow(RangeTracker& tracker, const Operation& operation);
  template <std::size_t... kOps>
  static constexpr std::array<Rule, kOpCount> RulesOf(std::index_sequence<kOps...>) {
    return {&Follow<static_cast<Op>(kOps)>...};
  }

  ValueRange SourceRange(const Operand& source) const {
    if (source.IsImmediate()) return ValueRange{source.immediate, source.immediate};
    if (source.IsRegister()) return ranges_[static_cast<std::size_t>(source.reg)];
    return ValueRange{};
  }
  void EnterLabel(const Operation& bind);
  void PassJump(const Operation& jump);
  // Finds the jumps from position `from` on, that of the first jump or label of the stretch.
  void FindJumps(std::size_t from);
  struct LabelRanges;
  // What the label of a jump or label of the stretch knows; the labels are found when the
  // first comes.
  LabelRanges& LabelOf(const Operation& operation);
  // The operation's place in the stretch, or a place past its end for any other operation.
  std::size_t PositionOf(const Operation& operation) const {
    const auto at = reinterpret_cast<std::uintptr_t>(&operation);
    const auto begin = reinterpret_cast<std::uintptr_t>(operations_.data());
    return (at - begin) / sizeof(Operation);
  }
  // What a label knows of the jumps to it.
  struct LabelRanges {
    // The position of the last jump to it, 0 for none (no jump at 0 can come after a label).
    std::size_t lastJump = 0;
    bool reached = false;
    Ranges ranges;
  };

  std::span<const Operation> operations_;
  // Empty until FindJumps.
  std::vector<LabelRanges> labels_;
  Ranges ranges_;
  // After a Jump nothing falls through to the next operation.
  bool reached_ = true;
};

// The ranges before each operation of a contiguous stretch of the stream, as RangeTracker
// follows them.
std::vector<OperandRanges> RangesBefore(std::span<const Operation> operations);

}  // namespace kolt
