#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kolt/graph/operation.h"

namespace kolt {

// Registers as a set of bits: bit r for the machine model's register r, and one bit for the
// External base that LoadExternalBase sets. SampleIndex is never in a set: the split loop
// keeps it itself.
using RegisterSet = std::uint8_t;
inline constexpr RegisterSet RegisterBit(Reg reg) {
  return static_cast<RegisterSet>(1u << static_cast<unsigned>(reg));
}
inline constexpr RegisterSet kExternalBaseBit = 1u << kRegisterCount;

// How big a sample loop must be before it is split, and how big its parts may grow, in
// estimated bytes of machine code.
struct LoopSplitLimits {
  std::size_t splitAbove = 16 * 1024;
  std::size_t partBytes = 12 * 1024;
};

// Where the sample loop is cut: the loop over `operations` (n of them: the stream in the order
// of HoistedUpdates) becomes parts [0, cuts[0]), [cuts[0], cuts[1]) ... [cuts.back(), n), each
// run over a sub-block of samples before the next; live[i] are the registers that part i
// leaves to part i + 1 for every sample. No cuts (and no operations): one loop over the
// stream as it is.
struct LoopSplit {
  std::vector<Operation> operations;
  // The stream's index of each of `operations`.
  std::vector<std::size_t> order;
  std::vector<std::size_t> cuts;
  std::vector<RegisterSet> live;
};

// Where the loop may be cut, for every position c in [0, n] (c cuts before operation c): the
// reordered loop, every part over a sub-block of samples before the next part, computes what
// the plain loop computes. A cut is legal where
// - the routine's stack is empty, no Compare waits for its JumpIf and no jump or label of one
//   label lies on each side;
// - SampleIndex has not advanced yet in the sample, and no register but SampleIndex is read at
//   the start of the stream before it is written (the parts would see another sample's value);
// - the External base is not live (only 32-bit registers are carried across);
// - no memory that an operation writes is accessed on the other side. An access covers the
//   bytes its displacement, width and index can reach: an index register bounded by what last
//   set it (a narrow load, a logical right shift, a mask, an immediate, a copy), SampleIndex
//   below `samplesPerBlock` (0: unbounded), any other up to 2^32 - 1. State and Sample memory
//   are told apart; every External access may touch every other.
// Position 0 and n are legal when anything is.
std::vector<bool> LegalCuts(const std::vector<Operation>& operations,
                            std::uint32_t samplesPerBlock);

// The registers live before each operation, the last one's successor being the first (the
// loop goes on with the next sample); the entry n is the set live at the end, which is the set
// live at the start.
std::vector<RegisterSet> LiveBefore(const std::vector<Operation>& operations);

// An order of the operations in which every state update by a constant (a Store,
// AddToMemory or AddToMemory64 of an immediate to a fixed state slot) follows right behind the
// last operation before it that touches the same bytes, a label, a jump, or an indexed state
// access (the latest of them), and the rest keep their order: each update still sees and
// leaves what it did, so the order computes what the stream does. It brings the update of an
// oscillator's phase, which its node makes after every node has computed, beside the phase's
// use, so that the loop can be cut between them.
std::vector<std::size_t> HoistedUpdates(const std::vector<Operation>& operations);

// A rough size of the machine code of an operation, for sizing the parts.
std::size_t EstimatedBytes(const Operation& operation);

// The limits the machine code backend splits its loops by. Tests lower them, so that small
// graphs are split too; ScopedLoopSplitLimits restores them.
LoopSplitLimits& BackendLoopSplitLimits();

class ScopedLoopSplitLimits {
 public:
  explicit ScopedLoopSplitLimits(const LoopSplitLimits& limits) : saved_(BackendLoopSplitLimits()) {
    BackendLoopSplitLimits() = limits;
  }
  ~ScopedLoopSplitLimits() { BackendLoopSplitLimits() = saved_; }
  ScopedLoopSplitLimits(const ScopedLoopSplitLimits&) = delete;
  ScopedLoopSplitLimits& operator=(const ScopedLoopSplitLimits&) = delete;

 private:
  LoopSplitLimits saved_;
};

// The cuts of a loop whose estimated code exceeds limits.splitAbove, into parts of about
// limits.partBytes where the legal cuts of the hoisted order allow; none for a smaller loop.
LoopSplit PlanLoopSplit(const std::vector<Operation>& operations, std::uint32_t samplesPerBlock,
                        const LoopSplitLimits& limits = {});

}  // namespace kolt
