/*
 * Maps a signal through a sample table. Resolve folds a constant input using EntryIndex, while
 * EmitCompute emits code for the same index arithmetic, so the two must change together.
 */
#include "kolt/graph/transform_node.h"

#include "kolt/graph/code_buffer.h"

namespace kolt {

TransformNode::TransformNode(CodeBuffer& owner, SignalNode* input, SampleHandle table,
                             std::uint8_t bits)
    : SignalNode(owner),
      input(input),
      table(table),
      bits(bits > kMaximumBits ? kMaximumBits : bits) {}

std::uint32_t TransformNode::EntryIndex(std::int32_t inputValue) const {
  // The constructor's clamp keeps this shift count from going negative; with 15 bits it is 0.
  return (static_cast<std::uint32_t>(inputValue) & 0xFFFF) >> (kMaximumBits - bits);
}

void TransformNode::Resolve() {
  CountUse(input);
  isConstant = input->isConstant;
  if (!isConstant) return;
  const std::uint32_t tableOffset = owner.SampleBlockOffset(table);
  value = owner.Samples().ReadSampleWord(tableOffset + 2 * EntryIndex(input->value));
}

void TransformNode::EmitCompute() {
  Emitter& out = Emit();
  const auto tableOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(table));
  input->EmitUse();
  // The byte offset (x >> 1) * 2 is x with bit 0 cleared, so one mask replaces shift and scale: -1
  // gives 0xFFFE, entry 32767.
  if (bits == 14) {
    out.And(Emitter::A, Emitter::Imm(0xFFFE));
    return out.Load(Emitter::A, Operand::At(SampleAt(tableOffset, Emitter::A, 1), Width::Int16));
  }
  out.And(Emitter::A, Emitter::Imm(0xFFFF));
  if (bits != kMaximumBits) out.ShiftRightLogical(kMaximumBits - bits);
  out.Load(Emitter::A, Operand::At(SampleAt(tableOffset, Emitter::A, 2), Width::Int16));
}

void TransformNode::Describe(NodeDescription& description) const {
  description.Input(input);
  description.Argument(std::to_string(bits) + " bits");
}

}  // namespace kolt
