/*
 * Implements the shared protocol by which graph nodes compute a value once per sample and reuse it
 * from a state slot. BeginBlock clears the counts, Resolve passes count the uses, and emission
 * then relies on those counts, so counting must be complete before the first EmitUse. Constants
 * bypass the slot and become immediates.
 */
#include "kolt/graph/signal_node.h"

#include "common/fatal_error.h"
#include "kolt/graph/code_buffer.h"

namespace kolt {

SignalNode::SignalNode(CodeBuffer& owner) : owner(owner), emitter_(owner.Emit()) {}

void SignalNode::AllocateState() {
  valueSlot = owner.AllocStateBytes(4);
}

void SignalNode::BeginBlock() {
  refCount = 0;
  emitCount = 0;
}

void SignalNode::EmitCompute() {
  throw common::RuntimeFailure(common::kAbstractCall);
}

void SignalNode::EmitUse() {
  const NodeEmission emission(Emit(), this);
  ++emitCount;
  if (isConstant) return Emit().LoadImmediate(value);
  if (emitCount > 1) return Emit().LoadSlot(valueSlot);
  EmitCompute();
  // A single use needs no slot. The store must leave the Accumulator intact, since the caller
  // takes the value from there.
  if (refCount > 1) Emit().StoreSlot(valueSlot);
}

void SignalNode::EmitToSlot() {
  const NodeEmission emission(Emit(), this);
  ++emitCount;
  // After an earlier EmitUse the slot is already filled, provided this use was counted in
  // refCount.
  if (isConstant || emitCount != 1) return;
  EmitCompute();
  Emit().StoreSlot(valueSlot);
}

void SignalNode::EmitLoad() {
  const NodeEmission emission(Emit(), this);
  if (isConstant) return Emit().LoadImmediate(value);
  Emit().LoadSlot(valueSlot);
}

void SignalNode::EmitCombine(int combineOperator) {
  const NodeEmission emission(Emit(), this);
  const bool subtract = combineOperator == kCombineSubtract;
  if (isConstant) {
    if (value == 0) return;
    const auto v = static_cast<std::uint32_t>(value);
    // Subtraction becomes an addition of the negated value, so subtracting 5 adds -5; unsigned
    // negation also covers -2^31.
    return Emit().AddImmediate(static_cast<std::int32_t>(subtract ? 0u - v : v));
  }
  if (subtract) return Emit().SubtractSlot(valueSlot);
  Emit().AddSlot(valueSlot);
}

void SignalNode::SetValueAt(std::int32_t newValue, std::int32_t time) {
  if (newValue == value) return;
  // A value that no node reads (refCount from the last block built) changes no code at once.
  if (refCount > 0 || time > 0) owner.NoteCodeChange();
  value = newValue;
  if (time > 0) {
    ScheduleValue(newValue, time, HoldsChangedShape());
    // Until `time` the slot still holds the old value, so the code has to read the slot instead of
    // an immediate.
    isConstant = false;
  } else {
    // The slot is kept current even for a constant, so a later scheduled change starts from the
    // right old value.
    owner.WriteStateDword(valueSlot, newValue);
  }
}

void SignalNode::ScheduleValue(std::int32_t newValue, std::int32_t time, bool shapeHeld) {
  const auto bits = static_cast<std::uint32_t>(newValue);
  // Low word first: 0x00018000 is scheduled as 0x8000, then 0x0001.
  const std::uint16_t words[2] = {static_cast<std::uint16_t>(bits),
                                  static_cast<std::uint16_t>(bits >> 16)};
  owner.ScheduleWords(time, valueSlot, words, 4, shapeHeld);
}

std::int32_t SignalNode::ConstantValueOf(const SignalNode* node) {
  return node && node->isConstant ? node->value : 0;
}

}  // namespace kolt
