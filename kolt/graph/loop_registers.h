#pragma once

#include <cstddef>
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

// The state slot that the operation accesses as memory, when it has one and it is one of
// `slots`; the index into `slots`, or slots.size().
std::size_t HotSlotOf(const Operation& operation, std::span<const HotSlot> slots);

}  // namespace kolt
