/*
 * Makes one channel of a multi-channel source usable as a signal of its own, leaving the fetch to
 * the source.
 */
#include "kolt/graph/channel_select_node.h"

#include <string>

namespace kolt {

template <typename Source, NodeKind kKind>
ChannelSelectNodeOf<Source, kKind>::ChannelSelectNodeOf(CodeBuffer& owner, Source* source,
                                                        int channel)
    : SignalNode(owner), source(source), channel(static_cast<std::uint8_t>(channel)) {}

template <typename Source, NodeKind kKind>
void ChannelSelectNodeOf<Source, kKind>::Resolve() {
  // The source must have been resolved already, since its constant state and value are copied here
  // for this block.
  CountUse(source);
  isConstant = source->isConstant;
  value = source->value;
}

template <typename Source, NodeKind kKind>
void ChannelSelectNodeOf<Source, kKind>::EmitCompute() {
  // The code buffer emits the statement of a node only when its emitCount is above 0, so this
  // count is what brings in the source's advance.
  ++source->emitCount;
  source->EmitChannel(channel);
}

template <typename Source, NodeKind kKind>
void ChannelSelectNodeOf<Source, kKind>::Describe(NodeDescription& description) const {
  description.Input(source);
  description.Argument(std::string("[").append(std::to_string(channel + 1)).append("]"));
}

// The members are defined only in this file, so another kind of source needs an instantiation
// here.
template class ChannelSelectNodeOf<MultiChannelNode, NodeKind::ChannelSelect>;
template class ChannelSelectNodeOf<SampleNode, NodeKind::SampleChannel>;

}  // namespace kolt
