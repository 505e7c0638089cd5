#pragma once

#include <cstdint>

#include "kolt/graph/multi_channel_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// One channel `channel` (0-based) of a multi-channel source at its current position. Over a
// sound-file or wave input (ChannelSelectNode, x[n]) it is the constant 0 once the source has
// run out; over a sample (SampleChannelNode, s[n]) in blocks in which the sample is silent.
template <typename Source, NodeKind kKind>
class ChannelSelectNodeOf : public SignalNode {
 public:
  ChannelSelectNodeOf(CodeBuffer& owner, Source* source, int channel);
  NodeKind Kind() const override { return kKind; }
  std::uint8_t BlockNeeds() const override { return 0; }
  bool HasStatement() const override { return false; }

  void Resolve() override;
  // The fetch; it also makes the source's advance part of the block.
  void EmitCompute() override;
  void Describe(NodeDescription& description) const override;

  Source* source;
  std::uint8_t channel;
};

using ChannelSelectNode = ChannelSelectNodeOf<MultiChannelNode, NodeKind::ChannelSelect>;
using SampleChannelNode = ChannelSelectNodeOf<SampleNode, NodeKind::SampleChannel>;

extern template class ChannelSelectNodeOf<MultiChannelNode, NodeKind::ChannelSelect>;
extern template class ChannelSelectNodeOf<SampleNode, NodeKind::SampleChannel>;

}  // namespace kolt
