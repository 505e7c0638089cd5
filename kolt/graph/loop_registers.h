#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kolt/graph/operation.h"

namespace kolt {

// A state slot that a loop may keep in a register across its samples: loaded before the loop,
// and stored after it when the loop writes it.
struct HotSlot {
  StateOffset offset = 0;
  bool written = false;
  bool operator==(const HotSlot&) const = default;
};

// The state slots of a contiguous stretch of the stream that may live in registers while the
// stretch runs over its samples, the most used first, at most `limit` of them. A slot qualifies
// when every access to its bytes in the stretch is a whole 32-bit access at its offset without
// an index (a 32-bit Load or Store, an arithmetic source, AddToMemory) and it is used at least
// twice; nothing qualifies when the stretch has an indexed state access, which may reach any
// slot. Memory outside the stretch (the event loop, the host) must see the slots as the stretch
// left them: its loop stores the written slots before anything else reads the state.
std::vector<HotSlot> HotStateSlots(std::span<const Operation> operations, std::size_t limit);

// The state memory an operation reads or writes, if any (an operation has at most one).
inline const Memory* StateMemoryOf(const Operation& operation) {
  const Memory* memory = UsesMemoryField(operation.op) ? &operation.memory
                         : operation.source.IsMemory() ? &operation.source.memory
                                                       : nullptr;
  return memory != nullptr && memory->base == Base::State ? memory : nullptr;
}

// The state slot that the operation accesses as memory, when it has one and it is one of
// `slots`; the index into `slots`, or slots.size(). Inline, since the translator asks for
// every operation that has a memory operand.
inline std::size_t HotSlotOf(const Operation& operation, std::span<const HotSlot> slots) {
  if (slots.empty()) return 0;
  const Memory* memory = StateMemoryOf(operation);
  if (memory == nullptr || memory->indexed) return slots.size();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (static_cast<std::int64_t>(slots[i].offset) == memory->displacement) return i;
  }
  return slots.size();
}

}  // namespace kolt
