/*
 * Emits reads of a delay's line at one fixed entry, straight from sample memory. Each emitting
 * method first has the delay write the current input, so that a tap of the newest entry finds it
 * there. EmitLoad and EmitCombine keep the Accumulator across that write.
 */
#include "kolt/graph/delay_tap_node.h"

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"

namespace kolt {

DelayTapNode::DelayTapNode(CodeBuffer& owner, DelayNode* delay, float tapSeconds)
    : SignalNode(owner), delay(delay), tapSeconds(tapSeconds) {}

void DelayTapNode::Resolve() {
  CountUse(delay);
}

// With L = 400 at 1000 samples per second, 0.1 s gives entry 100, and 0.5 s gives 500, cut to 400,
// the entry written in the current sample.
std::int32_t DelayTapNode::TapEntry() const {
  const std::int32_t k = RoundToInt32(static_cast<double>(tapSeconds) * owner.sampleRate);
  if (k < 0) return 0;
  return k > delay->LineLength() ? delay->LineLength() : k;
}

Memory DelayTapNode::TapMemory() const {
  return SampleAt(delay->LineOffset() + 4 * TapEntry(), Emitter::I, 4);
}

void DelayTapNode::EmitWriteKeeping() {
  if (delay->WriteEmitted()) return;
  // EmitWrite leaves the Accumulator undefined, while EmitCombine still needs the partial result
  // in it.
  Emit().Push(Emitter::A);
  delay->EmitWrite();
  Emit().Pop(Emitter::A);
}

void DelayTapNode::EmitCompute() {
  delay->EmitWrite();
  Emit().Load(Emitter::A, Operand::At(TapMemory()));
}

void DelayTapNode::EmitToSlot() {
  const NodeEmission emission(Emit(), this);
  delay->EmitWrite();
}

void DelayTapNode::EmitLoad() {
  const NodeEmission emission(Emit(), this);
  EmitWriteKeeping();
  Emit().Load(Emitter::A, Operand::At(TapMemory()));
}

void DelayTapNode::EmitCombine(int combineOperator) {
  const NodeEmission emission(Emit(), this);
  EmitWriteKeeping();
  if (combineOperator == kCombineSubtract) {
    Emit().Subtract(Emitter::A, Operand::At(TapMemory()));
  } else {
    Emit().Add(Emitter::A, Operand::At(TapMemory()));
  }
}

void DelayTapNode::Describe(NodeDescription& description) const {
  description.Input(delay, "line");
  description.Argument("tap " + NumberText(tapSeconds) + " s");
}

}  // namespace kolt
