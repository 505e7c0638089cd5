#pragma once

#include <cstdint>

#include "kolt/graph/sample_node.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// s[n] of a sample: channel `channel` (0-based) of the SampleNode at its current position. It is
// the constant 0 in blocks in which the sample is silent.
class SampleChannelNode : public SignalNode {
 public:
  SampleChannelNode(CodeBuffer& owner, SampleNode* source, int channel);
  NodeKind Kind() const override { return NodeKind::SampleChannel; }

  void Resolve() override;
  // The fetch; it also makes the sample's advance part of the block.
  void EmitCompute() override;

  SampleNode* source;
  std::uint8_t channel;
};

}  // namespace kolt
