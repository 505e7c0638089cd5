#pragma once

#include <cstdint>

#include "kolt/graph/signal_node.h"

namespace kolt {

// A periodic waveform from an unsigned 32-bit phase (2^32 = one period), which advances by the
// increment (normally a DeltaNode) after every sample's value; the first sample uses phase 0.
// Bits 0-6 of `kind` select the waveform, bit 7 the unipolar variant:
//   1 saw       bipolar: the phase as signed >> 16;  unipolar: the phase >> 17 (0 .. 32767)
//   2 triangle  bipolar: 0, 32767 at a quarter, 0 at half, -32768 at three quarters;
//               unipolar: 0 rising to 32767 at half and back
//   3 square    bipolar: 32767 for the first half, -32768 for the second;
//               unipolar: 0, then 32768
//   4 sine      entry phase >> 17 of the shared sine table, both variants
// Any other waveform number gives 0.
class WaveGenNode : public SignalNode {
 public:
  static constexpr std::uint16_t kUnipolar = 0x80;
  enum Waveform : std::uint16_t { kSaw = 1, kTriangle = 2, kSquare = 3, kSine = 4 };

  WaveGenNode(CodeBuffer& owner, std::uint16_t kind, SignalNode* increment);
  NodeKind Kind() const override { return NodeKind::WaveGen; }
  std::uint8_t BlockNeeds() const override { return 0; }

  // The value slot, then the phase slot.
  void AllocateState() override;
  // Loads the sine table for a sine (status "Could not load data table" when it cannot be
  // loaded) and sets the phase to 0.
  void InitState() override;
  void Resolve() override;
  void EmitCompute() override;
  // Advances the phase by the increment.
  void EmitStatement() override;
  void Describe(NodeDescription& description) const override;

  int Waveform() const { return kind & 0x7F; }
  bool IsUnipolar() const { return (kind & kUnipolar) != 0; }

  std::uint16_t kind;
  SignalNode* increment;
  StateOffset phaseSlot = 0;

 private:
  void EmitTriangle();
};

}  // namespace kolt
