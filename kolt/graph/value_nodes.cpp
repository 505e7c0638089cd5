/*
 * Supplies leaf values of a signal graph, given directly or derived from seconds and frequencies.
 * InitState writes the value to a state slot, from which EmitCompute loads it. Nodes with
 * followsChanges can be held as varying, by HoldForWindow or a timed change; they then stay so
 * until owner.HoldWindow() differs, and the next BeginBlock makes them constant again.
 */
#include "kolt/graph/value_nodes.h"

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"

namespace kolt {

ValueNode::ValueNode(CodeBuffer& owner, std::int32_t initialValue) : SignalNode(owner) {
  value = initialValue;
  isConstant = true;
}

void ValueNode::InitState() {
  held_ = false;
  owner.WriteStateDword(valueSlot, value);
}

void ValueNode::BeginBlock() {
  SignalNode::BeginBlock();
  if (followsChanges) isConstant = !HeldVarying();
}

bool ValueNode::HeldVarying() const {
  // Comparing windows lets a hold lapse by itself, without clearing held_.
  return followsChanges && held_ && heldWindow_ == owner.HoldWindow();
}

void ValueNode::HoldSlot() {
  held_ = true;
  heldWindow_ = owner.HoldWindow();
  owner.HoldShape();
}

void ValueNode::HoldForWindow() {
  if (!followsChanges || HeldVarying()) return;
  owner.NoteCodeChange();
  isConstant = false;
  HoldSlot();
}

void ValueNode::SetValueAt(std::int32_t newValue, std::int32_t time) {
  if (HeldVarying()) {
    // The code reads the slot for the rest of the window: a change writes it, at once or at its
    // time, and changes no code.
    if (newValue == value) return;
    // Updated even when the write is only scheduled, so the check above compares with the latest
    // request, not with the slot.
    value = newValue;
    if (time > 0) return ScheduleValue(newValue, time, true);
    return owner.WriteStateDword(valueSlot, newValue);
  }
  SignalNode::SetValueAt(newValue, time);
  // Without the hold, the next BeginBlock would make the node constant again within this window.
  if (followsChanges && time > 0 && !isConstant) HoldSlot();
}

void ValueNode::Resolve() {
  ++emitCount;
}

void ValueNode::EmitCompute() {
  Emit().LoadSlot(valueSlot);
}

ConstantNode::ConstantNode(CodeBuffer& owner, std::int32_t value) : ValueNode(owner, value) {}

MidiValueNode::MidiValueNode(CodeBuffer& owner, std::int32_t value) : ConstantNode(owner, value) {
  BecomeMidiValue();
}

SecondsNode::SecondsNode(CodeBuffer& owner, float seconds)
    : ValueNode(owner, 0), seconds(seconds) {}

void SecondsNode::AllocateState() {
  ValueNode::AllocateState();
  // For example, 0.5 s at 48000 Hz gives 24000.
  value = RoundToInt32(static_cast<double>(owner.sampleRate) * seconds);
}

DeltaNode::DeltaNode(CodeBuffer& owner, float frequency)
    : ValueNode(owner, 0), frequency(frequency) {
  followsChanges = true;
}

void DeltaNode::InitState() {
  // Sets value before ValueNode::InitState copies it to the slot and clears held_.
  SetFloatAt(frequency, 0);
  ValueNode::InitState();
}

void DeltaNode::SetFloatAt(float newFrequency, std::int32_t time) {
  frequency = newFrequency;
  SetValueAt(owner.PhaseIncrement(newFrequency), time);
}

PitchNode::PitchNode(CodeBuffer& owner, float a, float b)
    : ValueNode(owner, 0), note(b), ratio(a / b) {
  followsChanges = true;
}

void PitchNode::InitState() {
  // Must precede SetFloatAt, which multiplies by it. With a = 44100, b = 440 and a sample rate of
  // 44100, note 440 gives 65536 and 880 gives 131072.
  scale = ratio * 65536.0f / owner.sampleRate;
  SetFloatAt(note, 0);
  ValueNode::InitState();
}

void PitchNode::SetFloatAt(float newNote, std::int32_t time) {
  note = newNote;
  SetValueAt(RoundToInt32(static_cast<double>(newNote) * scale), time);
}

void ConstantNode::Describe(NodeDescription& description) const {
  description.Argument(SignalValueText(value));
}

void SecondsNode::Describe(NodeDescription& description) const {
  description.Argument(NumberText(seconds) + " s");
}

void DeltaNode::Describe(NodeDescription& description) const {
  description.Argument(NumberText(frequency) + " Hz");
}

void PitchNode::Describe(NodeDescription& description) const {
  description.Argument("rate " + NumberText(ratio * note) + " Hz");
  description.Argument("note " + NumberText(note) + " Hz");
}

}  // namespace kolt
