#include "kolt/graph/loop_registers.h"

#include <algorithm>
#include <cstdint>

namespace kolt {

namespace {

// One access to the state: its bytes [start, start + bytes), whether it is a whole 32-bit
// access that a register can stand for, and whether it writes.
struct Access {
  std::int64_t start = 0;
  int bytes = 4;
  bool whole = false;
  bool writes = false;
};

// The state memory an operation reads or writes, if any (an operation has at most one).
const Memory* StateMemoryOf(const Operation& operation) {
  const Memory* memory = nullptr;
  switch (operation.op) {
    case Op::Store:
    case Op::AddToMemory:
    case Op::AddToMemory48:
    case Op::LoadExternalBase:
      memory = &operation.memory;
      break;
    default:
      if (operation.source.IsMemory()) memory = &operation.source.memory;
      break;
  }
  return memory != nullptr && memory->base == Base::State ? memory : nullptr;
}

Access AccessOf(const Operation& operation, const Memory& memory) {
  Access access;
  access.start = memory.displacement;
  switch (operation.op) {
    case Op::Load:
      access.bytes = WidthBytes(operation.source.width);
      access.whole = operation.source.width == Width::Int32;
      break;
    case Op::Store:
      access.bytes = WidthBytes(operation.width);
      access.whole = operation.width == Width::Int32;
      access.writes = true;
      break;
    case Op::AddToMemory:
      access.whole = true;
      access.writes = true;
      break;
    case Op::AddToMemory48:
      access.bytes = 6;
      access.writes = true;
      break;
    case Op::LoadExternalBase:
      access.bytes = 8;
      break;
    default:  // an arithmetic source, read as 32 bits
      access.whole = true;
      break;
  }
  return access;
}

struct Candidate {
  StateOffset offset = 0;
  int uses = 0;
  bool written = false;
};

}  // namespace

std::vector<HotSlot> HotStateSlots(std::span<const Operation> operations, std::size_t limit) {
  std::vector<Access> accesses;
  for (const Operation& operation : operations) {
    const Memory* memory = StateMemoryOf(operation);
    if (memory == nullptr) continue;
    if (memory->indexed) return {};
    accesses.push_back(AccessOf(operation, *memory));
  }
  std::sort(accesses.begin(), accesses.end(),
            [](const Access& a, const Access& b) { return a.start < b.start; });
  std::vector<Candidate> candidates;
  // The end of the furthest access that starts before the group at hand.
  std::int64_t reachedBefore = INT64_MIN;
  for (std::size_t group = 0; group < accesses.size();) {
    const std::int64_t start = accesses[group].start;
    std::size_t end = group;
    bool whole = true;
    bool written = false;
    std::int64_t reached = start;
    for (; end < accesses.size() && accesses[end].start == start; ++end) {
      whole = whole && accesses[end].whole;
      written = written || accesses[end].writes;
      reached = std::max(reached, start + accesses[end].bytes);
    }
    const bool alone =
        reachedBefore <= start && (end == accesses.size() || accesses[end].start >= start + 4);
    const int uses = static_cast<int>(end - group);
    if (whole && alone && uses >= 2 && start >= 0) {
      candidates.push_back(Candidate{static_cast<StateOffset>(start), uses, written});
    }
    reachedBefore = std::max(reachedBefore, reached);
    group = end;
  }
  const std::size_t kept = std::min(limit, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                    candidates.end(), [](const Candidate& a, const Candidate& b) {
                      return a.uses != b.uses ? a.uses > b.uses : a.offset < b.offset;
                    });
  std::vector<HotSlot> slots;
  for (std::size_t i = 0; i < kept; ++i) {
    slots.push_back(HotSlot{candidates[i].offset, candidates[i].written});
  }
  return slots;
}

std::size_t HotSlotOf(const Operation& operation, std::span<const HotSlot> slots) {
  if (slots.empty()) return 0;
  const Memory* memory = StateMemoryOf(operation);
  if (memory == nullptr || memory->indexed) return slots.size();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (static_cast<std::int64_t>(slots[i].offset) == memory->displacement) return i;
  }
  return slots.size();
}

}  // namespace kolt
