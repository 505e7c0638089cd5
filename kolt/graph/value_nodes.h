#pragma once

#include <cstdint>

#include "kolt/graph/signal_node.h"

namespace kolt {

// A node that holds a single value rather than computing one. While constant for a block, its
// value is built into the code as an immediate; otherwise the code reads its slot, which the
// routine's event writes keep current. It counts as emitted from Resolve on, so that its value
// is never stored back. A control value changed inside a block is read from its slot until the
// code buffer's hold window ends; a later change in that window only writes the slot, at once
// or through the event table, and changes no code.
class ValueNode : public SignalNode {
 public:
  ValueNode(CodeBuffer& owner, std::int32_t initialValue);

  void InitState() override;
  void BeginBlock() override;
  void Resolve() override;
  void EmitCompute() override;
  void SetValueAt(std::int32_t newValue, std::int32_t time) override;
  bool HoldsChangedShape() const override { return followsChanges; }
  void HoldForWindow() override;
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

 protected:
  // Control values become constant again at the start of every block whose hold window has no
  // change inside a block.
  bool followsChanges = false;

 private:
  // Whether a control value changed inside a block of the current hold window.
  bool HeldVarying() const;
  // Reads the value from its slot until the current window ends.
  void HoldSlot();

  bool held_ = false;
  std::uint32_t heldWindow_ = 0;
};

// A number of the source, or a folded constant expression, in signal units.
class ConstantNode : public ValueNode {
 public:
  ConstantNode(CodeBuffer& owner, std::int32_t value);
  NodeKind Kind() const override {
    return followsChanges ? NodeKind::MidiValue : NodeKind::Constant;
  }
  void Describe(NodeDescription& description) const override;
  // Gives this node the MidiValueNode behaviour in place, keeping its value: `midi` with a
  // constant argument turns that constant into a control value.
  void BecomeMidiValue() { followsChanges = true; }
};

// A control value set by the MIDI sequencer; it starts as the given value.
class MidiValueNode : public ConstantNode {
 public:
  explicit MidiValueNode(CodeBuffer& owner, std::int32_t value = 0);
};

// A duration as a plain sample count (not a signal value), known once the rate is.
class SecondsNode : public ValueNode {
 public:
  SecondsNode(CodeBuffer& owner, float seconds);
  NodeKind Kind() const override { return NodeKind::Seconds; }
  void AllocateState() override;
  void Describe(NodeDescription& description) const override;

  float seconds;
};

// The phase increment of an oscillator for a frequency in Hz.
class DeltaNode : public ValueNode {
 public:
  DeltaNode(CodeBuffer& owner, float frequency);
  NodeKind Kind() const override { return NodeKind::Delta; }
  void InitState() override;
  void SetFloatAt(float newFrequency, std::int32_t time) override;
  void Describe(NodeDescription& description) const override;

  float frequency;
};

// A 16.16 playback step: the step that plays a sound recorded at rate a with pitch b at the
// frequency `note`, i.e. note × (a ÷ b) × 65536 ÷ sample rate.
class PitchNode : public ValueNode {
 public:
  PitchNode(CodeBuffer& owner, float a, float b);
  NodeKind Kind() const override { return NodeKind::Pitch; }
  void InitState() override;
  void SetFloatAt(float newNote, std::int32_t time) override;
  void Describe(NodeDescription& description) const override;

  float note;
  float ratio;
  float scale = 0.0f;
};

}  // namespace kolt
