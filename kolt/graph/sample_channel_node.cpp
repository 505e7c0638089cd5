/*
 * Passes one channel of a sample on as a signal; the source's constant state must be settled
 * before Resolve copies it.
 */
#include "kolt/graph/sample_channel_node.h"

namespace kolt {

SampleChannelNode::SampleChannelNode(CodeBuffer& owner, SampleNode* source, int channel)
    : SignalNode(owner), source(source), channel(static_cast<std::uint8_t>(channel)) {}

void SampleChannelNode::Resolve() {
  CountUse(source);
  isConstant = source->isConstant;
  value = source->value;
}

void SampleChannelNode::EmitCompute() {
  // Keeps the sample's emitCount above zero, without which its advance would not be emitted.
  ++source->emitCount;
  source->EmitChannel(channel);
}

}  // namespace kolt
