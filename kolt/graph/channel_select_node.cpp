#include "kolt/graph/channel_select_node.h"

namespace kolt {

ChannelSelectNode::ChannelSelectNode(CodeBuffer& owner, MultiChannelNode* source, int channel)
    : SignalNode(owner), source(source), channel(static_cast<std::uint8_t>(channel)) {}

void ChannelSelectNode::Resolve() {
  CountUse(source);
  isConstant = source->isConstant;
  value = source->value;
}

void ChannelSelectNode::EmitCompute() {
  ++source->emitCount;
  source->EmitChannel(channel);
}

}  // namespace kolt
