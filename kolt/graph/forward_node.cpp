/*
 * Stands in for its target by sharing the target's slot and passing uses on to it, so it emits no
 * computation of its own.
 */
#include "kolt/graph/forward_node.h"

#include "kolt/graph/code_buffer.h"

namespace kolt {

ForwardNode::ForwardNode(CodeBuffer& owner) : SignalNode(owner) {}

void ForwardNode::InitState() {
  if (target) {
    valueSlot = target->valueSlot;
  } else if (owner.status == 0) {
    // Set only while no status is recorded, so an earlier error stays.
    owner.status = CodeBuffer::kInvalidParameter;
  }
}

void ForwardNode::Resolve() {
  CountUse(target);
}

void ForwardNode::EmitCompute() {
  target->EmitUse();
}

void ForwardNode::Describe(NodeDescription& description) const {
  description.Input(target, "previous sample", true);
}

}  // namespace kolt
