/*
 * Checks the interval analysis that tells, before an operation of a stream, the lowest and highest
 * value its target and source can hold. Short hand-written streams pin down single rules and the
 * treatment of labels; then a plain second implementation of the same rules serves as the
 * reference for RangesBefore on stretches of random streams. RangeTracker is walked in stream
 * order, with Before or Reach and then Step for an operation, and is handed references into the
 * emitter's own vector, since it refuses copies. The last test takes RangesBefore itself as the
 * reference, so it leans on the random comparison before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "kolt/graph/emitter.h"
#include "kolt/graph/value_ranges.h"
#include "tests/kolt/graph/random_operations.h"

namespace {

using kolt::Emitter;
using kolt::Operand;
using kolt::ValueRange;
using kolt::Width;

constexpr kolt::Reg A = kolt::Reg::Accumulator;
constexpr kolt::Reg D = kolt::Reg::Partner;
// The answer wherever nothing narrower can be proved: slots, popped values and results that may
// wrap.
constexpr ValueRange kAnything{INT32_MIN, INT32_MAX};

Operand Sample(Width width) {
  return Operand::At(kolt::SampleAt(0), width);
}

// A Compare and JumpIf to a new label, which the caller binds.
kolt::Label SkipIf(Emitter& e, kolt::Condition condition) {
  // The condition does not narrow or rule out anything in the ranges. With 7 in A, a Less jump
  // against 0 is not taken at run time, yet 7 still counts among the values that reach the label.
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
       // Both ends shift: -32768 >> 1 is -16384 and 32767 >> 1 is 16383.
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
       // The largest product is -128 × -32768 = 4194304, which is exactly 128 after the shift; the
       // smallest, -128 × 32767, rounds down to -128. So the upper end is 128, not 127.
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
       // The shift alone still fits, as 65535 << 15 is 2147450880; it is the added 2^30 that
       // passes INT32_MAX and loses the range.
       e.Load(A, Sample(Width::UInt16));
       e.ShiftLeft(15);
       e.AddImmediate(1 << 30);
     },
     kAnything},
    {"a sum of copies",
     [](Emitter& e) {
       // D starts with A's range and becomes -1128 to -873; adding A's -128 to 127 gives -1256 to
       // -746.
       e.Load(A, Sample(Width::Int8));
       e.Load(D, Emitter::R(A));
       e.Subtract(D, Emitter::Imm(1000));
       e.Add(A, Emitter::R(D));
     },
     {-1256, -746}},
    {"a logical shift of a negative value",
     [](Emitter& e) {
       // A negative value has its high bits set, so shifting in 20 zeros leaves up to 12 one bits,
       // 4095.
       e.Load(A, Sample(Width::Int8));
       e.ShiftRightLogical(20);
     },
     {0, 4095}},
    {"negated and complemented",
     [](Emitter& e) {
       // Each step swaps the ends: 0 to 255 negates to -255 to 0, whose complement is -1 to 254.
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
       // The Jump keeps the 7 from falling into skip, which is entered from the JumpIf alone. At
       // done, the 7 carried by the Jump joins the 9 that falls through.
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
       // The values brought by the backward jump are not known yet when top is reached, so even
       // the 7 that falls in is given up; adding 1 to an unknown value may wrap and stays unknown.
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
       // What reaches the label is taken at the JumpIf, not at the Compare: -5 counts and the 1
       // that was compared does not.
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
    // Appended here, after the case's own operations, so that the last entry's target is A and
    // shows what is known of A once they have all run.
    emitter.Clip16();
    const std::vector<kolt::OperandRanges> ranges = kolt::RangesBefore(emitter.Operations());
    ASSERT_EQ(ranges.size(), emitter.Operations().size());
    EXPECT_EQ(ranges.back().target, c.range);
  }
}

TEST(ValueRanges, AnImmediateOrRegisterSourceHasItsRange) {
  Emitter emitter;
  emitter.Load(D, Sample(Width::UInt8));
  // Nothing has written A yet, so its range as a target is anything, while D brings the 0 to 255
  // of its byte load.
  emitter.Add(A, Emitter::R(D));
  emitter.Add(A, Emitter::Imm(-3));
  emitter.AddSlot(8);
  const std::vector<kolt::OperandRanges> ranges = kolt::RangesBefore(emitter.Operations());
  EXPECT_EQ(ranges[1].source, (ValueRange{0, 255}));
  EXPECT_EQ(ranges[1].target, kAnything);
  EXPECT_EQ(ranges[2].source, (ValueRange{-3, -3}));
  EXPECT_EQ(ranges[3].source, kAnything);
}

// The tracker finds where a label lies by the operation it is given, so that an operation
// that is not one of its stretch's (a copy, or one of another stream) is refused, also after
// the labels were found.
TEST(ValueRanges, AJumpOrLabelFromOutsideTheStretchIsRefused) {
  Emitter emitter;
  const kolt::Label skip = SkipIf(emitter, kolt::Condition::Less);
  emitter.LoadImmediate(3);
  emitter.Bind(skip);
  const std::vector<kolt::Operation>& stream = emitter.Operations();
  // Equal in content to the stream's last operation but at another address, which is what the
  // tracker goes by.
  const kolt::Operation copy = stream.back();
  kolt::RangeTracker fresh(stream);
  EXPECT_THROW(fresh.Before(copy), std::logic_error);

  Emitter other;
  other.Bind(other.NewLabel());
  kolt::RangeTracker tracker(stream);
  // Walks past the JumpIf, so the labels have been found, and stops just before the Bind, where
  // the foreign Bind is then offered in its place.
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    tracker.Before(stream[i]);
    tracker.Step(stream[i]);
  }
  EXPECT_THROW(tracker.Before(other.Operations().back()), std::logic_error);
}

// The ranges as plainly as they can be followed: every label and jump of the stretch found
// first, each rule in 64 bits and checked at the end, a label's ranges kept per label.
class PlainRanges {
 public:
  explicit PlainRanges(std::span<const kolt::Operation> operations) : operations_(operations) {}

  // Uses up the object: ranges_ and jumps_ are not reset, so a second call would start from the
  // first one's leftovers.
  std::vector<kolt::OperandRanges> All() {
    // Indexed by label. A label without a jump reads as 0, which does no harm, because 0 is never
    // greater than the position of a Bind.
    std::vector<std::size_t> lastJump;
    for (std::size_t i = 0; i < operations_.size(); ++i) {
      const kolt::Operation& operation = operations_[i];
      if (operation.op == kolt::Op::Jump || operation.op == kolt::Op::JumpIf) {
        if (lastJump.size() <= operation.label) lastJump.resize(operation.label + 1, 0);
        lastJump[operation.label] = i;
      }
    }
    std::vector<kolt::OperandRanges> before;
    // Whether control can run on from the previous operation into this one; false from a Jump up
    // to the next label.
    bool falls = true;
    for (std::size_t i = 0; i < operations_.size(); ++i) {
      const kolt::Operation& operation = operations_[i];
      if (operation.op == kolt::Op::Bind) {
        // When nothing falls in, the first matching jump replaces the entry instead of joining it;
        // otherwise the unknown starting ranges would swallow what the jumps know.
        Ranges entry = falls ? ranges_ : Ranges{};
        bool reached = falls;
        for (const auto& [label, ranges] : jumps_) {
          if (label != operation.label) continue;
          entry = reached ? Joined(entry, ranges) : ranges;
          reached = true;
        }
        // A label that a later jump goes back to knows nothing.
        const bool jumpedBack = operation.label < lastJump.size() && lastJump[operation.label] > i;
        ranges_ = jumpedBack || !reached ? Ranges{} : entry;
        falls = true;
      }
      // Recorded after a Bind has merged its jumps but before the operation writes its target, so
      // a Bind's own entry already shows the joined ranges.
      before.push_back({ranges_[Index(operation.target)], Source(operation.source)});
      if (operation.op == kolt::Op::Jump || operation.op == kolt::Op::JumpIf) {
        // A jump that control cannot reach adds nothing to its label.
        if (falls) jumps_.push_back({operation.label, ranges_});
        if (operation.op == kolt::Op::Jump) falls = false;
      } else if (kolt::WritesTarget(operation.op)) {
        ranges_[Index(operation.target)] = After(operation);
      }
    }
    return before;
  }

 private:
  using Ranges = std::array<ValueRange, kolt::kRegisterCount>;

  static std::size_t Index(kolt::Reg reg) { return static_cast<std::size_t>(reg); }
  // Keeps one interval per register, so gaps are filled: 7 joined with 9 also admits 8.
  static Ranges Joined(const Ranges& a, const Ranges& b) {
    Ranges joined;
    for (std::size_t r = 0; r < joined.size(); ++r) {
      joined[r] = {std::min(a[r].low, b[r].low), std::max(a[r].high, b[r].high)};
    }
    return joined;
  }
  // A result that may leave 32 bits wraps and can land anywhere, so one end out of bounds gives up
  // both.
  static ValueRange Fitting(std::int64_t low, std::int64_t high) {
    if (low < INT32_MIN || high > INT32_MAX) return kAnything;
    return {static_cast<std::int32_t>(low), static_cast<std::int32_t>(high)};
  }
  // Memory is anything here whatever its width; only a Load narrows it, through Loaded.
  ValueRange Source(const Operand& source) const {
    if (source.IsImmediate()) return {source.immediate, source.immediate};
    if (source.IsRegister()) return ranges_[Index(source.reg)];
    return kAnything;
  }
  static ValueRange Loaded(Width width) {
    switch (width) {
      case Width::Int8:
        return {-128, 127};
      case Width::UInt8:
        return {0, 255};
      case Width::Int16:
        return {-32768, 32767};
      case Width::UInt16:
        return {0, 65535};
      default:
        return kAnything;
    }
  }
  ValueRange After(const kolt::Operation& operation) const {
    const ValueRange t = ranges_[Index(operation.target)];
    const ValueRange s = Source(operation.source);
    const std::int64_t lo = t.low;
    const std::int64_t hi = t.high;
    const int n = operation.count;
    switch (operation.op) {
      case kolt::Op::Load:
        return operation.source.IsMemory() ? Loaded(operation.source.width) : s;
      case kolt::Op::Add:
        return Fitting(lo + s.low, hi + s.high);
      case kolt::Op::Subtract:
        return Fitting(lo - s.high, hi - s.low);
      case kolt::Op::And:
        // One side that is not negative is enough: it clears the sign bit and caps the result at
        // its own high end. With both, the smaller high end holds.
        if (t.low >= 0 || s.low >= 0) {
          return {0, t.low >= 0 && s.low >= 0 ? std::min(t.high, s.high)
                                              : (t.low >= 0 ? t.high : s.high)};
        }
        return kAnything;
      case kolt::Op::Or:
      case kolt::Op::Xor: {
        if (t.low < 0 || s.low < 0) return kAnything;
        // Or and Xor can set bits below the top one, so the bound is the next number made of ones
        // only: highs of 5 and 9 give 15.
        std::int64_t ones = 0;
        while (ones < std::max(t.high, s.high)) ones = ones * 2 + 1;
        return Fitting(0, ones);
      }
      case kolt::Op::ShiftLeft:
        // Multiplies because the low end may be negative; even a shift by 31 stays within 2^62.
        return Fitting(lo * (std::int64_t{1} << n), hi * (std::int64_t{1} << n));
      case kolt::Op::ShiftRightArithmetic:
        return {t.low >> n, t.high >> n};
      case kolt::Op::ShiftRightLogical:
        if (t.low >= 0) return {t.low >> n, t.high >> n};
        // A shift by 0 leaves a negative value negative, so the bound from cleared high bits holds
        // only from 1 on, where it is 2^31 - 1.
        return n == 0 ? kAnything : Fitting(0, (std::int64_t{1} << (32 - n)) - 1);
      case kolt::Op::Negate:
        // INT32_MIN has no 32-bit negation, so a range that includes it becomes anything.
        return Fitting(-hi, -lo);
      case kolt::Op::Complement:
        return {~t.high, ~t.low};
      case kolt::Op::SignExtend8:
        // A value that already fits is unchanged; otherwise its low byte may be any, so the whole
        // signed byte range is given.
        return t.Within(-128, 127) ? t : ValueRange{-128, 127};
      case kolt::Op::SignExtend16:
        return t.Within(-32768, 32767) ? t : ValueRange{-32768, 32767};
      case kolt::Op::MultiplyShift: {
        // A product over two intervals has its extremes at their ends, but signs decide which
        // pair, so all four are tried. Shifting keeps their order and can follow the search.
        const std::int64_t corners[] = {lo * s.low, lo * s.high, hi * s.low, hi * s.high};
        return Fitting(*std::min_element(std::begin(corners), std::end(corners)) >> n,
                       *std::max_element(std::begin(corners), std::end(corners)) >> n);
      }
      case kolt::Op::Clip16:
        return {std::clamp(t.low, -32768, 32767), std::clamp(t.high, -32768, 32767)};
      default:
        return kAnything;
    }
  }

  std::span<const kolt::Operation> operations_;
  Ranges ranges_;
  // The ranges at each reachable jump passed so far, with its label; a label has one entry per
  // jump to it.
  std::vector<std::pair<std::uint32_t, Ranges>> jumps_;
};

// Random streams with loops, skips and every operation, and stretches of them that start and
// end anywhere (as a window of a few operations before a clip does): the tracker finds the
// labels only when the first jump or label comes, and gives the plain ranges before every
// operation.
TEST(ValueRanges, EveryStretchOfRandomStreamsHasThePlainRanges) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    Emitter emitter;
    operation_harness::RandomOperations(seed, emitter, 64, 0).Emit();
    const std::span<const kolt::Operation> all(emitter.Operations());
    std::mt19937 rng(seed);
    for (int stretch = 0; stretch < 8; ++stretch) {
      // The first stretch is the whole stream; the others may cut a jump from its label, and may
      // be empty, as the length is drawn from 0 up to what remains.
      const std::size_t begin = stretch == 0 ? 0 : rng() % all.size();
      const std::size_t end = stretch == 0 ? all.size() : begin + rng() % (all.size() - begin + 1);
      const std::span<const kolt::Operation> part = all.subspan(begin, end - begin);
      const std::vector<kolt::OperandRanges> expected = PlainRanges(part).All();
      const std::vector<kolt::OperandRanges> ranges = kolt::RangesBefore(part);
      ASSERT_EQ(ranges.size(), expected.size());
      for (std::size_t i = 0; i < ranges.size(); ++i) {
        ASSERT_EQ(ranges[i].target, expected[i].target) << begin << "+" << i;
        ASSERT_EQ(ranges[i].source, expected[i].source) << begin << "+" << i;
      }
    }
  }
}

// A walk that asks for the ranges only before some operations, as the translator may before
// the few whose code depends on them, and only reaches the others, finds the same ranges there.
TEST(ValueRanges, ReachingAnOperationKeepsWhatFollows) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    Emitter emitter;
    operation_harness::RandomOperations(seed, emitter, 64, 0).Emit();
    const std::vector<kolt::Operation>& stream = emitter.Operations();
    const std::vector<kolt::OperandRanges> all = kolt::RangesBefore(stream);
    std::mt19937 rng(seed);
    kolt::RangeTracker tracker(stream);
    for (std::size_t i = 0; i < stream.size(); ++i) {
      if (rng() % 4 == 0) {
        const kolt::OperandRanges ranges = tracker.Before(stream[i]);
        ASSERT_EQ(ranges.target, all[i].target) << i;
        ASSERT_EQ(ranges.source, all[i].source) << i;
      } else {
        // Reach stands in for Before where no ranges are asked, so that a label's joins still take
        // effect; Step follows in both branches, or later operations would miss this one's write.
        tracker.Reach(stream[i]);
      }
      tracker.Step(stream[i]);
    }
  }
}

}  // namespace
