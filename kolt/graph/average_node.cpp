/*
 * Emits the per-sample code of a moving average and manages the ring and state slots it uses. The
 * slots and the ring must be allocated before InitState clears the ring and EmitCompute builds
 * their offsets into the code. State memory starts as zeros, so index, sum and ring agree from the
 * first sample.
 */
#include "kolt/graph/average_node.h"

#include <cstring>

#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

// k when n is 2^k, else -1.
int PowerOfTwo(std::uint32_t n) {
  if (n == 0 || (n & (n - 1)) != 0) return -1;
  int k = 0;
  while ((n >> k) != 1) ++k;
  return k;
}

}  // namespace

// The ring size is taken from the member, not the parameter, so a length of 0 gives one entry of 4
// bytes.
AverageNode::AverageNode(CodeBuffer& owner, SignalNode* input, std::uint16_t length)
    : SignalNode(owner),
      input(input),
      length(length == 0 ? 1 : length),
      ringBytes(4 * static_cast<std::int32_t>(this->length)) {}

void AverageNode::AllocateState() {
  SignalNode::AllocateState();
  indexSlot = owner.AllocStateBytes(4);
  sumSlot = owner.AllocStateBytes(4);
}

void AverageNode::AllocateMemory() {
  ring = owner.AllocSampleBlock(ringBytes);
}

void AverageNode::InitState() {
  if (std::uint8_t* entries = owner.Samples().Data(ring)) {
    std::memset(entries, 0, static_cast<std::size_t>(ringBytes));
  }
}

void AverageNode::ReleaseMemory() {
  owner.FreeSampleBlock(ring);
}

void AverageNode::Resolve() {
  CountUse(input);
}

void AverageNode::EmitCompute() {
  Emitter& out = Emit();
  const auto ringOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(ring));
  const Memory entry = SampleAt(ringOffset, Emitter::B, 1);
  // The input is computed before B and D are loaded, so its code cannot disturb them.
  input->EmitUse();
  out.LoadSlot(indexSlot, Emitter::B);
  // The oldest entry must be read before the new input overwrites it; the sum then changes by new
  // minus old.
  out.Load(Emitter::D, Operand::At(entry));
  out.Store(entry, Width::Int32, Emitter::R(Emitter::A));
  out.Subtract(Emitter::A, Emitter::R(Emitter::D));
  out.AddSlot(sumSlot);
  out.StoreSlot(sumSlot);
  out.AddImmediate(4, Emitter::B);
  // The index wraps to 0 behind the last entry. With 4 samples the ring has 16 bytes and 16 & 15
  // is 0; with 3 samples the mask would not work, so 12 is compared with the size and replaced by
  // 0.
  if (PowerOfTwo(length) >= 0) {
    out.And(Emitter::B, Emitter::Imm(ringBytes - 1));
  } else {
    const Label inside = out.NewLabel();
    out.Compare(Emitter::B, Emitter::Imm(ringBytes));
    out.JumpIf(Condition::Below, inside);
    out.LoadImmediate(0, Emitter::B);
    out.Bind(inside);
  }
  out.StoreSlot(indexSlot, Emitter::B);
  // The sum was stored undivided, so rounding here does not build up from sample to sample.
  EmitDivision();
}

void AverageNode::EmitDivision() {
  const int k = PowerOfTwo(length);
  if (k > 0) return Emit().ShiftRightArithmetic(k);
  if (k == 0) return;
  // For 3 samples the factor is 21845: a sum of 300 gives 6553500 >> 16 = 99.
  Emit().MultiplyShift(Emitter::Imm(65536 / length), 16);
}

void AverageNode::Describe(NodeDescription& description) const {
  description.Input(input);
  description.Argument(std::to_string(length) + " samples");
}

}  // namespace kolt
