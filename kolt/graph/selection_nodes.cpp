/*
 * Emits signed selection between two values, and absolute value, as compare-and-jump code. Resolve
 * folds a node to a constant when its inputs allow it; otherwise EmitCompute leaves the result in
 * the Accumulator. Comparison first brings both branches into their slots, so that only loads
 * remain after the test.
 */
#include "kolt/graph/selection_nodes.h"

#include "kolt/graph/code_buffer.h"

namespace kolt {

CompareNode::CompareNode(CodeBuffer& owner, SignalNode* a, SignalNode* b, SignalNode* ifGreater,
                         SignalNode* otherwise)
    : SignalNode(owner), a(a), b(b), ifGreater(ifGreater), otherwise(otherwise) {}

void CompareNode::Resolve() {
  CountUse(a);
  CountUse(b);
  CountUse(ifGreater);
  CountUse(otherwise);
  // All four must be constant. If only a and b are, EmitCompute still drops the test and emits
  // just the chosen branch.
  isConstant = a->isConstant && b->isConstant && ifGreater->isConstant && otherwise->isConstant;
  value = a->value > b->value ? ifGreater->value : otherwise->value;
}

// One operand goes into the Accumulator and is compared with the other as an immediate, as a
// slot when it is computed already, or through the stack. When b ends up in the Accumulator,
// a > b is the condition Less.
Condition CompareNode::EmitTest() {
  Emitter& out = Emit();
  if (b->isConstant) {
    a->EmitUse();
    out.Compare(Emitter::A, Emitter::Imm(b->value));
    return Condition::Greater;
  }
  // The operands are swapped here: with a = 10 and b = 3 the code compares 3 with 10, and Less
  // means a > b.
  if (a->isConstant) {
    b->EmitUse();
    out.Compare(Emitter::A, Emitter::Imm(a->value));
    return Condition::Less;
  }
  // An earlier use has filled b's slot, because this node's own counted use brings refCount to at
  // least 2.
  if (b->emitCount > 0) {
    a->EmitUse();
    out.Compare(Emitter::A, Emitter::Slot(b->valueSlot));
    return Condition::Greater;
  }
  if (a->emitCount > 0) {
    b->EmitUse();
    out.Compare(Emitter::A, Emitter::Slot(a->valueSlot));
    return Condition::Less;
  }
  a->EmitUse();
  // Computing b overwrites the Accumulator, so a waits on the stack.
  out.Push(Emitter::A);
  b->EmitUse();
  out.Pop(Emitter::D);
  out.Compare(Emitter::D, Emitter::R(Emitter::A));
  return Condition::Greater;
}

void CompareNode::EmitCompute() {
  if (a->isConstant && b->isConstant) {
    return (a->value > b->value ? ifGreater : otherwise)->EmitUse();
  }
  // Both branches are computed ahead of the jump; computed on one path only, a slot could be stale
  // for later readers.
  ifGreater->EmitToSlot();
  otherwise->EmitToSlot();
  const Condition greater = EmitTest();
  const Label done = Emit().NewLabel();
  // This load sits between the comparison and its jump, so it must preserve the comparison's
  // result.
  ifGreater->EmitLoad();
  Emit().JumpIf(greater, done);
  otherwise->EmitLoad();
  Emit().Bind(done);
}

AbsNode::AbsNode(CodeBuffer& owner, SignalNode* input, bool negate)
    : SignalNode(owner), input(input), negate(negate) {}

void AbsNode::Resolve() {
  CountUse(input);
  isConstant = input->isConstant;
  if (!isConstant) return;
  const auto bits = static_cast<std::uint32_t>(input->value);
  // Unsigned arithmetic keeps the negation of -2^31 defined; it wraps back to the same bits.
  const std::uint32_t magnitude = input->value < 0 ? 0u - bits : bits;
  value = static_cast<std::int32_t>(negate ? 0u - magnitude : magnitude);
}

void AbsNode::EmitCompute() {
  input->EmitUse();
  const Label done = Emit().NewLabel();
  Emit().Compare(Emitter::A, Emitter::Imm(0));
  // Skips the negation when the sign is already right: with `negate`, -5 jumps and 5 becomes -5.
  Emit().JumpIf(negate ? Condition::Less : Condition::GreaterEqual, done);
  Emit().Negate();
  Emit().Bind(done);
}

void CompareNode::Describe(NodeDescription& description) const {
  description.Input(a, "a");
  description.Input(b, "b");
  description.Input(ifGreater, "if a > b");
  description.Input(otherwise, "otherwise");
}

void AbsNode::Describe(NodeDescription& description) const {
  description.Input(input);
  if (negate) description.Argument("negated");
}

}  // namespace kolt
