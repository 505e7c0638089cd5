#pragma once

#include <cstdint>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// The mean of the last `length` inputs, the current one included; inputs before the first count
// as 0. A ring of `length` int32 entries in SampleMemory holds the window, and an exact running
// sum (wrapping in 32 bits) is kept in a state slot: every sample the entry that leaves the
// window is subtracted, the new input added and stored in its place. The division is a shift
// when the length is a power of two, otherwise a multiplication by 65536 div length and a shift
// by 16; both round towards minus infinity.
class AverageNode : public SignalNode {
 public:
  AverageNode(CodeBuffer& owner, SignalNode* input, std::uint16_t length);
  NodeKind Kind() const override { return NodeKind::Average; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  // The value slot, then the index slot (byte offset of the next ring entry), then the sum slot.
  void AllocateState() override;
  void AllocateMemory() override;
  void InitState() override;
  void ReleaseMemory() override;
  void Resolve() override;
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  SignalNode* input;
  // At least 1.
  std::uint16_t length;
  SampleHandle ring = 0;
  StateOffset indexSlot = 0;
  StateOffset sumSlot = 0;
  std::int32_t ringBytes;

 private:
  void EmitDivision();
};

}  // namespace kolt
