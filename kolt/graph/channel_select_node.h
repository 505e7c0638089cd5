#pragma once

#include <cstdint>

#include "kolt/graph/multi_channel_node.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// x[n] of a sound-file or wave input: channel `channel` (0-based) of the source at its current
// position; the constant 0 once the source has run out.
class ChannelSelectNode : public SignalNode {
 public:
  ChannelSelectNode(CodeBuffer& owner, MultiChannelNode* source, int channel);
  NodeKind Kind() const override { return NodeKind::ChannelSelect; }

  void Resolve() override;
  // The fetch; it also makes the source's advance part of the block.
  void EmitCompute() override;

  MultiChannelNode* source;
  std::uint8_t channel;
};

}  // namespace kolt
