#pragma once

#include <cstdint>

#include "kolt/graph/delay_node.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// d[t]: the line of a DelayNode read at k = t × sampleRate (to the nearest integer, limited to
// 0 .. L) entries behind the newest, i.e. the input of L - k samples earlier; d[T] is the
// current sample's input, since the line is written before any tap reads it. A tap is never
// kept in a slot for a sum: it is added straight from the line.
class DelayTapNode : public SignalNode {
 public:
  DelayTapNode(CodeBuffer& owner, DelayNode* delay, float tapSeconds);
  NodeKind Kind() const override { return NodeKind::DelayTap; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  void EmitCompute() override;
  // Only makes sure that the line is written before the tap is loaded or combined.
  void EmitToSlot() override;
  void EmitLoad() override;
  void EmitCombine(int combineOperator) override;
  // A tap is read from the delay line.
  bool CombinesInPlace() const override { return true; }
  void Describe(NodeDescription& description) const override;

  // k, the entry of the line read at SampleIndex 0.
  std::int32_t TapEntry() const;

  DelayNode* delay;
  float tapSeconds;

 private:
  // Emits the delay's write where it has not been emitted yet, keeping the Accumulator.
  void EmitWriteKeeping();
  Memory TapMemory() const;
};

}  // namespace kolt
