/*
 * Plans how the body of a sample loop, given as an operation stream, is cut into consecutive parts
 * that loop over the samples one after the other. PlanLoopSplit leaves a stream with a small
 * estimated size whole. Otherwise it moves constant state updates forward with HoistedUpdates,
 * finds the registers live before each operation, derives the legal cuts from them and picks cuts
 * greedily by estimated size. A cut c lies just before operation c, so a stream of n operations
 * has the cuts 0 to n. The cuts found refer to the reordered stream, which is returned with them.
 */
#include "kolt/graph/loop_split.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kolt {

namespace {

constexpr RegisterSet kSampleIndexBit = RegisterBit(Reg::SampleIndex);
constexpr std::uint64_t kFullRange = 0xFFFFFFFFu;
// Stands for "no position". As the largest value it loses every std::min, and kNone + 1 wraps to
// 0, the position at the start of the stream; HoistedUpdates relies on that.
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The registers needed to form an address. They are read even when the memory itself is written,
// so Uses counts them for stores too.
RegisterSet AddressUses(const Memory& memory) {
  RegisterSet set = memory.indexed ? RegisterBit(memory.index) : 0;
  if (memory.base == Base::External) set |= kExternalBaseBit;
  return set;
}

RegisterSet Uses(const Operation& operation) {
  RegisterSet set = 0;
  const Operand& source = operation.source;
  if (source.IsRegister()) set |= RegisterBit(source.reg);
  if (source.IsMemory()) set |= AddressUses(source.memory);
  if (UsesMemoryField(operation.op)) set |= AddressUses(operation.memory);
  if (ReadsTarget(operation.op)) set |= RegisterBit(operation.target);
  // The sample index is left out so that it never counts as live. Otherwise a stream that indexes
  // by it would have a live register at its start, and LegalCutsWith would refuse every cut.
  return static_cast<RegisterSet>(set & ~kSampleIndexBit);
}

// The registers an operation overwrites. LoadExternalBase sets the external base, which has a bit
// of its own, and not its target.
RegisterSet Defines(const Operation& operation) {
  const Op op = operation.op;
  if (op == Op::LoadExternalBase) return kExternalBaseBit;
  return WritesTarget(op) ? RegisterBit(operation.target) : 0;
}

// The position of each label's Bind, indexed by label. Labels that are never bound hold kNone or
// lie past the end of the result, so a look-up has to check for both.
std::vector<std::size_t> BindPositions(const std::vector<Operation>& operations) {
  std::vector<std::size_t> binds;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    if (operations[i].op != Op::Bind) continue;
    if (binds.size() <= operations[i].label) binds.resize(operations[i].label + 1, kNone);
    binds[operations[i].label] = i;
  }
  return binds;
}

// The largest value each register may hold at an operation, as far as straight-line code
// shows it; everything is unknown after a label.
class IndexBounds {
 public:
  // The bound is inclusive: the largest value the sample index takes, not a count.
  explicit IndexBounds(std::uint64_t sampleIndexBound) { Forget(sampleIndexBound); }

  std::uint64_t Of(Reg reg) const { return bounds_[static_cast<int>(reg)]; }

  // Moves the bounds past one operation. An operation's own addresses have to be bounded before
  // this call, since it may overwrite the register that indexes them.
  void Step(const Operation& operation) {
    // A jump may reach the label with other register values than the code above it leaves. Only
    // the bound of the sample index holds on every path.
    if (operation.op == Op::Bind) return Forget(Of(Reg::SampleIndex));
    if (!(Defines(operation) & RegisterBit(operation.target))) return;
    std::uint64_t& bound = bounds_[static_cast<int>(operation.target)];
    const Operand& source = operation.source;
    switch (operation.op) {
      case Op::Load:
        bound = LoadedBound(source);
        return;
      case Op::And:
        // An unsigned And exceeds neither operand: a register of unknown value masked with 255 is
        // at most 255. A negative immediate becomes a large unsigned one and narrows little or
        // nothing. With a memory source the old bound stays and still holds.
        if (source.IsImmediate()) bound = std::min(bound, Unsigned(source.immediate));
        if (source.IsRegister()) bound = std::min(bound, Of(source.reg));
        return;
      case Op::ShiftRightLogical:
        bound >>= operation.count;
        return;
      case Op::ShiftLeft:
        // The shift is done in 64 bits, so a bound that outgrows 32 bits is seen and clamped
        // instead of wrapping to a small, wrong one.
        bound = std::min(bound << operation.count, kFullRange);
        return;
      default:
        bound = kFullRange;
        return;
    }
  }

 private:
  static std::uint64_t Unsigned(std::int32_t value) { return static_cast<std::uint32_t>(value); }

  // Only the unsigned narrow widths limit the value; every other width is taken as the full 32-bit
  // range.
  std::uint64_t LoadedBound(const Operand& source) const {
    if (source.IsImmediate()) return Unsigned(source.immediate);
    if (source.IsRegister()) return Of(source.reg);
    if (source.width == Width::UInt8) return 0xFF;
    if (source.width == Width::UInt16) return 0xFFFF;
    return kFullRange;
  }

  void Forget(std::uint64_t sampleIndexBound) {
    bounds_.fill(kFullRange);
    bounds_[static_cast<int>(Reg::SampleIndex)] = sampleIndexBound;
  }

  std::array<std::uint64_t, kRegisterCount> bounds_{};
};

// The bytes one access may touch, [begin, end) in its memory area.
struct Access {
  Base base = Base::State;
  std::int64_t begin = 0;
  std::int64_t end = 0;
  // Index of the operation in the stream, from which KeepSharedMemory forms its spans.
  std::size_t operation = 0;
  bool writes = false;
};

void AddAccess(std::vector<Access>& accesses, const Memory& memory, int bytes, bool writes,
               std::size_t operation, const IndexBounds& bounds) {
  Access access;
  access.base = memory.base;
  access.operation = operation;
  access.writes = writes;
  // With the full range all External accesses overlap, so a single write among them keeps all of
  // them in one part.
  if (memory.base == Base::External) {
    // Every External area may be any other one.
    access.begin = std::numeric_limits<std::int64_t>::min();
    access.end = std::numeric_limits<std::int64_t>::max();
  } else {
    // The farthest the index can move the access. With displacement 16, scale 4, an index of at
    // most 63 and 4 bytes, the range is [16, 16 + 252 + 4) = [16, 272). A bound that is too low
    // would hide an overlap and permit a wrong cut.
    const std::uint64_t reach = memory.indexed ? memory.scale * bounds.Of(memory.index) : 0;
    access.begin = memory.displacement;
    access.end = memory.displacement + static_cast<std::int64_t>(reach) + bytes;
  }
  accesses.push_back(access);
}

std::vector<Access> MemoryAccesses(const std::vector<Operation>& operations,
                                   std::uint64_t sampleIndexBound) {
  std::vector<Access> accesses;
  IndexBounds bounds(sampleIndexBound);
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& operation = operations[i];
    const Operand& source = operation.source;
    if (source.IsMemory() && operation.op != Op::Store) {
      AddAccess(accesses, source.memory, SourceBytes(operation), false, i, bounds);
    }
    if (UsesMemoryField(operation.op)) {
      // Of the operations with a memory field only LoadExternalBase counts as a read; the others
      // count as writes.
      AddAccess(accesses, operation.memory, MemoryFieldBytes(operation),
                operation.op != Op::LoadExternalBase, i, bounds);
    }
    // Stepped last, because a load that overwrites its own index register forms its address from
    // the old value.
    bounds.Step(operation);
  }
  return accesses;
}

// Marks the cuts inside spans of operations that must stay in one part: +1 at the first cut
// inside, -1 behind the last.
class ForbiddenSpans {
 public:
  // Two more entries than operations, since Keep may be given operations.size() as `last` and then
  // marks the entry after that.
  explicit ForbiddenSpans(std::size_t operations) : marks_(operations + 2, 0) {}

  // Operations first and last (first <= last) stay in one part.
  void Keep(std::size_t first, std::size_t last) {
    if (first >= last) return;
    // Keep(2, 5) adds at 3 and subtracts at 6, which rules out the cuts 3, 4 and 5. Cut 2 lies
    // before the first operation and stays possible.
    ++marks_[first + 1];
    --marks_[last + 1];
  }
  // Clears legal[c] for every cut inside a span.
  void Apply(std::vector<bool>& legal) const {
    long depth = 0;
    for (std::size_t c = 0; c < legal.size(); ++c) {
      // The running sum is the number of spans open at cut c, so spans may overlap or nest freely.
      depth += marks_[c];
      if (depth != 0) legal[c] = false;
    }
  }

 private:
  std::vector<long> marks_;
};

// Accesses that overlap, chained, and of which one writes, stay in one part.
void KeepSharedMemory(std::vector<Access> accesses, ForbiddenSpans& spans) {
  // Sorted by area and start, overlapping ranges lie next to each other and one sweep finds the
  // chains.
  std::sort(accesses.begin(), accesses.end(), [](const Access& a, const Access& b) {
    if (a.base != b.base) return a.base < b.base;
    return a.begin < b.begin;
  });
  std::size_t i = 0;
  while (i < accesses.size()) {
    std::int64_t end = accesses[i].end;
    std::size_t first = accesses[i].operation;
    std::size_t last = first;
    bool writes = accesses[i].writes;
    std::size_t j = i + 1;
    // The chain grows while the next range starts below the furthest end so far. [0, 4), [2, 6)
    // and [5, 9) form one chain, though the first and last share no byte; [0, 4) and [4, 8) do not
    // chain. The span covers the lowest to the highest operation in the chain, whatever their
    // order by address.
    for (; j < accesses.size() && accesses[j].base == accesses[i].base && accesses[j].begin < end;
         ++j) {
      end = std::max(end, accesses[j].end);
      first = std::min(first, accesses[j].operation);
      last = std::max(last, accesses[j].operation);
      writes = writes || accesses[j].writes;
    }
    // Reads alone give the same values in any part. With a write, a later part would find what the
    // last sample left and not what its own sample wrote.
    if (writes) spans.Keep(first, last);
    i = j;
  }
}

// Rules out cuts that would separate a push from its pop, a comparison from its jump, or a jump
// from its label.
void KeepControlFlow(const std::vector<Operation>& operations, ForbiddenSpans& spans,
                     std::vector<bool>& legal) {
  std::vector<std::size_t> firstUse;
  std::vector<std::size_t> lastUse;
  int depth = 0;
  std::size_t openCompare = kNone;
  for (std::size_t i = 0; i < operations.size(); ++i) {
    const Operation& operation = operations[i];
    // The depth is the one before operation i, thus at cut i. A Push at 3 with its Pop at 6 rules
    // out the cuts 4, 5 and 6.
    if (depth != 0) legal[i] = false;
    switch (operation.op) {
      case Op::Push:
        ++depth;
        break;
      case Op::Pop:
        --depth;
        break;
      case Op::Compare:
        openCompare = i;
        break;
      case Op::JumpIf:
        if (openCompare != kNone) spans.Keep(openCompare, i);
        openCompare = kNone;
        [[fallthrough]];
      case Op::Jump:
      case Op::Bind:
        if (firstUse.size() <= operation.label) {
          firstUse.resize(operation.label + 1, kNone);
          lastUse.resize(operation.label + 1, 0);
        }
        // The span runs from the first to the last mention of the label, so jumps forward and
        // backward are covered alike.
        firstUse[operation.label] = std::min(firstUse[operation.label], i);
        lastUse[operation.label] = std::max(lastUse[operation.label], i);
        break;
      default:
        break;
    }
  }
  // No JumpIf closed this comparison, so everything up to the end of the stream stays with it.
  if (openCompare != kNone) spans.Keep(openCompare, operations.size());
  for (std::size_t label = 0; label < firstUse.size(); ++label) {
    if (firstUse[label] != kNone) spans.Keep(firstUse[label], lastUse[label]);
  }
}

// The largest sample index, inclusive. Two advances in the stream and 64 samples per block give 2
// * 64 - 1 = 127; a stream without an advance counts as having one.
std::uint64_t SampleIndexBound(const std::vector<Operation>& operations,
                               std::uint32_t samplesPerBlock) {
  if (samplesPerBlock == 0) return kFullRange;
  std::uint64_t advances = 0;
  for (const Operation& operation : operations) {
    if (operation.op == Op::AdvanceSampleIndex) ++advances;
  }
  return std::min(kFullRange, std::max<std::uint64_t>(advances, 1) * samplesPerBlock - 1);
}

// Such an update reads no register, neither for its value nor for its address, so only accesses to
// the same state bytes and barriers limit how far it can move.
bool IsHoistable(const Operation& operation) {
  const Op op = operation.op;
  return (op == Op::Store || op == Op::AddToMemory || op == Op::AddToMemory64) &&
         operation.source.IsImmediate() && operation.memory.base == Base::State &&
         !operation.memory.indexed && operation.memory.displacement >= 0;
}

// The state bytes a fixed access touches, none for other operations.
struct StateBytes {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Clears `out` first, so that a caller can reuse one buffer for the whole stream.
void FixedStateAccesses(const Operation& operation, std::vector<StateBytes>& out) {
  out.clear();
  auto add = [&](const Memory& memory, int bytes) {
    // State offsets are never negative; a negative one is no fixed state slot.
    if (memory.base != Base::State || memory.indexed || memory.displacement < 0) return;
    out.push_back({memory.displacement, memory.displacement + std::int64_t{bytes}});
  };
  const Operand& source = operation.source;
  if (source.IsMemory() && operation.op != Op::Store) add(source.memory, SourceBytes(operation));
  if (UsesMemoryField(operation.op)) add(operation.memory, MemoryFieldBytes(operation));
}

// A state access whose bytes are not known: indexed, or at a negative offset.
bool Untracked(const Memory& memory) {
  return memory.base == Base::State && (memory.indexed || memory.displacement < 0);
}

// HoistedUpdates treats such an operation as a barrier, since it may touch any state byte.
bool HasUntrackedStateAccess(const Operation& operation) {
  const Operand& source = operation.source;
  if (source.IsMemory() && Untracked(source.memory)) return true;
  return UsesMemoryField(operation.op) && Untracked(operation.memory);
}

}  // namespace

// Moves each constant state update up to just behind the last operation that touches its bytes, or
// the last barrier. This shortens the spans that KeepSharedMemory forms and so leaves more legal
// cuts. The result lists original indices in their new order: for a load of slot 0, an unrelated
// operation and an addition to slot 0 it is 0, 2, 1.
std::vector<std::size_t> HoistedUpdates(const std::vector<Operation>& operations) {
  const std::size_t n = operations.size();
  std::vector<StateBytes> bytes;
  std::int64_t stateEnd = 0;
  for (const Operation& operation : operations) {
    FixedStateAccesses(operation, bytes);
    for (const StateBytes& range : bytes) stateEnd = std::max(stateEnd, range.end);
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The last operation so far that touched each state byte, and the last barrier of any kind.
  std::vector<std::size_t> lastAt(static_cast<std::size_t>(stateEnd), kNone);
  std::size_t lastBarrier = kNone;
  // Where each operation goes: behind the operation `anchor` (kNone: at the start), after the
  // others that go there before it; an anchor that moves takes its followers along.
  std::vector<std::size_t> anchor(n, kNone);
  std::vector<bool> moved(n, false);
  // A plain maximum would take kNone, the largest value, for the latest operation.
  auto later = [](std::size_t a, std::size_t b) {
    if (a == kNone) return b;
    if (b == kNone) return a;
    return std::max(a, b);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Operation& operation = operations[i];
    FixedStateAccesses(operation, bytes);
    if (IsHoistable(operation)) {
      std::size_t behind = lastBarrier;
      for (const StateBytes& range : bytes) {
        for (auto at = range.begin; at < range.end; ++at) {
          behind = later(behind, lastAt[static_cast<std::size_t>(at)]);
        }
      }
      // An update already right behind what it depends on stays. With nothing to depend on, behind
      // + 1 wraps to 0, so only an update at the very start stays.
      moved[i] = behind + 1 != i;
      // The anchor of a moved operation is itself never a moved one, so one look-up is enough.
      // Both updates then share an anchor and keep their order.
      anchor[i] = behind != kNone && moved[behind] ? anchor[behind] : behind;
      if (!moved[i]) anchor[i] = i;
    } else {
      anchor[i] = i;
      if (IsControl(operation.op) || HasUntrackedStateAccess(operation)) lastBarrier = i;
    }
    // Reads are recorded as well as writes, so that no update passes a read that needs the old
    // value.
    for (const StateBytes& range : bytes) {
      for (auto at = range.begin; at < range.end; ++at) lastAt[static_cast<std::size_t>(at)] = i;
    }
  }
  // Each anchor in place, then the operations that follow it in their order: counted first,
  // then placed.
  auto key = [&](std::size_t i) { return anchor[i] == kNone ? 0 : anchor[i] + 1; };
  std::vector<std::size_t> place(n + 2, 0);
  for (std::size_t i = 0; i < n; ++i) ++place[key(i) + 1];
  // After the sums, place[k] is the first free position of group k.
  for (std::size_t k = 1; k < place.size(); ++k) place[k] += place[k - 1];
  // Operations that did not move are placed first, so each anchor heads its group and the updates
  // that follow it come behind.
  for (std::size_t i = 0; i < n; ++i) {
    if (!moved[i]) order[place[key(i)]++] = i;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (moved[i]) order[place[key(i)]++] = i;
  }
  return order;
}

// Finds the registers whose values are still needed before each operation, by backward passes
// repeated until nothing changes. The sets start empty and only grow, so this ends.
std::vector<RegisterSet> LiveBefore(const std::vector<Operation>& operations) {
  const std::size_t n = operations.size();
  std::vector<RegisterSet> live(n + 1, 0);
  if (n == 0) return live;
  const std::vector<std::size_t> binds = BindPositions(operations);
  auto at = [&](std::uint32_t label) -> RegisterSet {
    return label < binds.size() && binds[label] != kNone ? live[binds[label]] : 0;
  };
  bool changed = true;
  while (changed) {
    changed = false;
    // The stream is a loop body: behind its last operation comes the first one, for the next
    // sample.
    live[n] = live[0];
    for (std::size_t i = n; i-- > 0;) {
      const Operation& operation = operations[i];
      RegisterSet after = live[i + 1];
      // A Jump never falls through, so only its label counts; a JumpIf may go either way and joins
      // both sets.
      if (operation.op == Op::Jump) after = at(operation.label);
      if (operation.op == Op::JumpIf) after |= at(operation.label);
      const auto before = static_cast<RegisterSet>(Uses(operation) | (after & ~Defines(operation)));
      if (before != live[i]) {
        live[i] = before;
        changed = true;
      }
    }
    // The end was taken from the start before this pass changed it, so another pass is needed.
    if (live[n] != live[0]) changed = true;
  }
  return live;
}

namespace {

std::vector<bool> LegalCutsWith(const std::vector<Operation>& operations,
                                std::uint32_t samplesPerBlock,
                                const std::vector<RegisterSet>& live) {
  const std::size_t n = operations.size();
  std::vector<bool> legal(n + 1, true);
  // A register live at the start carries a value from one sample to the next. Parts that each run
  // over all samples cannot hand it on, so no cut is legal, not even the ends.
  if (live[0] != 0) return std::vector<bool>(n + 1, false);
  for (std::size_t c = 0; c <= n; ++c) {
    // The external base must not be live across a cut. Other registers may be; PlanLoopSplit
    // reports them with the cut.
    if (live[c] & kExternalBaseBit) legal[c] = false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (operations[i].op != Op::AdvanceSampleIndex) continue;
    // Everything behind the first advance stays in the part that holds it, so the parts before
    // contain no advance.
    for (std::size_t c = i + 1; c < n; ++c) legal[c] = false;
    break;
  }
  ForbiddenSpans spans(n);
  KeepControlFlow(operations, spans, legal);
  KeepSharedMemory(MemoryAccesses(operations, SampleIndexBound(operations, samplesPerBlock)),
                   spans);
  spans.Apply(legal);
  // The two ends are no real cuts and stay legal even where a span reached them, as that of an
  // open comparison does at n.
  legal[0] = true;
  legal[n] = true;
  return legal;
}

}  // namespace

std::vector<bool> LegalCuts(const std::vector<Operation>& operations,
                            std::uint32_t samplesPerBlock) {
  return LegalCutsWith(operations, samplesPerBlock, LiveBefore(operations));
}

// A rough code size that only steers the splitting. It may look at nothing but the operation and
// the kind of its source, and must stay below 256, or EstimateTable would disagree with it.
std::size_t EstimatedBytes(const Operation& operation) {
  const Operand& source = operation.source;
  switch (operation.op) {
    case Op::Bind:
      return 0;
    case Op::Push:
    case Op::Pop:
    case Op::AdvanceSampleIndex:
      return 2;
    case Op::Jump:
    case Op::JumpIf:
      return 6;
    case Op::Store:
    case Op::AddToMemory:
      return source.IsImmediate() ? 11 : 8;
    case Op::AddToMemory64:
      return 17;
    case Op::MultiplyShift:
      return 14;
    case Op::Clip16:
      return 22;
    default:
      if (source.IsMemory()) return 8;
      return source.IsImmediate() ? 6 : 3;
  }
}

// One object for the whole program, returned by reference, so a change to it is seen by every
// later reader.
LoopSplitLimits& BackendLoopSplitLimits() {
  static LoopSplitLimits limits;
  return limits;
}

namespace {

// EstimatedBytes depends on the operation and the kind of its source only: a table of it by
// both makes the estimate of a whole stream, taken for every routine built, a sum of look-ups
// without a branch per operation.
class EstimateTable {
 public:
  EstimateTable() {
    for (std::size_t op = 0; op < kOps; ++op) {
      for (std::size_t kind = 0; kind < kKinds; ++kind) {
        Operation operation;
        operation.op = static_cast<Op>(op);
        operation.source.kind = static_cast<Operand::Kind>(kind);
        bytes_[op][kind] = static_cast<std::uint8_t>(EstimatedBytes(operation));
        most_ = std::max<std::size_t>(most_, bytes_[op][kind]);
      }
    }
  }

  // Whether the estimate of `operations` exceeds `limit`. A stream too short to exceed it even
  // if every operation took the most bytes that any takes, as nearly all do, is not summed.
  bool Exceeds(const std::vector<Operation>& operations, std::size_t limit) const {
    // With a limit of 1000 and at most 22 bytes per operation, up to 45 operations pass without a
    // sum, as 45 * 22 = 990.
    if (operations.size() <= limit / most_) return false;
    return Total(operations) > limit;
  }

 private:
  std::size_t Total(const std::vector<Operation>& operations) const {
    std::size_t total = 0;
    for (const Operation& operation : operations) {
      total += bytes_[static_cast<std::size_t>(operation.op)]
                     [static_cast<std::size_t>(operation.source.kind)];
    }
    return total;
  }

  // The sizes rely on AdvanceSampleIndex and Memory being the last enumerators; one added behind
  // them would index past the table.
  static constexpr std::size_t kOps = static_cast<std::size_t>(Op::AdvanceSampleIndex) + 1;
  static constexpr std::size_t kKinds = static_cast<std::size_t>(Operand::Kind::Memory) + 1;
  std::uint8_t bytes_[kOps][kKinds];
  // Starts at 1 so that the division in Exceeds never has a zero divisor.
  std::size_t most_ = 1;
};

}  // namespace

LoopSplit PlanLoopSplit(const std::vector<Operation>& operations, std::uint32_t samplesPerBlock,
                        const LoopSplitLimits& limits) {
  LoopSplit split;
  static const EstimateTable estimates;
  // An empty split tells the caller to keep its own stream whole.
  if (!estimates.Exceeds(operations, limits.splitAbove)) return split;
  std::vector<std::size_t> order = HoistedUpdates(operations);
  std::vector<Operation> hoisted;
  hoisted.reserve(operations.size());
  for (std::size_t i : order) hoisted.push_back(operations[i]);
  const std::vector<RegisterSet> live = LiveBefore(hoisted);
  const std::vector<bool> legal = LegalCutsWith(hoisted, samplesPerBlock, live);
  std::size_t bytes = 0;
  std::size_t candidate = kNone;
  std::size_t bytesAtCandidate = 0;
  for (std::size_t c = 1; c < hoisted.size(); ++c) {
    bytes += EstimatedBytes(hoisted[c - 1]);
    // Checked before c can become the candidate, since the part up to c is already too large. With
    // partBytes 100, a candidate at 90 and a next operation of 20, the cut goes to the candidate
    // and 20 bytes carry over. Without a candidate the part grows past the limit until a legal cut
    // appears.
    if (bytes > limits.partBytes && candidate != kNone) {
      split.cuts.push_back(candidate);
      split.live.push_back(live[candidate]);
      bytes -= bytesAtCandidate;
      candidate = kNone;
    }
    if (legal[c]) {
      candidate = c;
      bytesAtCandidate = bytes;
    }
  }
  // The reordered stream is handed over only when there is a cut; otherwise the reordering is
  // dropped.
  if (!split.cuts.empty()) {
    split.operations = std::move(hoisted);
    split.order = std::move(order);
  }
  return split;
}

}  // namespace kolt
