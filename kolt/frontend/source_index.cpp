/*
 * Turns the index after an opening bracket into a node: a tap for a delay line, a channel for a
 * multi-channel source. ParseName has already consumed the "[", and the "]" is consumed here.
 */
#include "kolt/frontend/source_index.h"

#include "kolt/base/compile_error.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/delay_node.h"
#include "kolt/graph/delay_tap_node.h"
#include "kolt/graph/multi_channel_node.h"
#include "kolt/graph/sample_node.h"

namespace kolt {

SignalNode* ParseSourceIndex(Parser& parser, SignalNode* indexed) {
  SignalNode* result = nullptr;
  if (indexed->Kind() == NodeKind::Delay) {
    auto* delay = static_cast<DelayNode*>(indexed);
    const float seconds = parser.RealValue(parser.ParseValue());
    // A delay with maxSeconds 0.5 accepts 0.5 but refuses 0 and 0.75.
    if (!(seconds > 0.0f) || seconds > delay->maxSeconds) CompileError(kErrorRange);
    result = parser.Code().Make<DelayTapNode>(delay, seconds);
  } else {
    // The cast below relies on this check, which refuses single-channel nodes.
    if (!indexed->IsMultiChannel()) CompileError(kErrorInvalidIndexing);
    auto* source = static_cast<MultiChannelNode*>(indexed);
    const auto channel = static_cast<std::int16_t>(parser.IntValue(parser.ParseValue()));
    if (channel < 1 || channel > source->channels) CompileError(kErrorInvalidIndexing);
    if (indexed->Kind() == NodeKind::Sample) {
      // Channels count from 1 in the program and from 0 in the nodes, so x[2] selects channel 1.
      result = parser.Code().Make<SampleChannelNode>(static_cast<SampleNode*>(source), channel - 1);
    } else {
      result = parser.Code().Make<ChannelSelectNode>(source, channel - 1);
    }
  }
  parser.ExpectChar(']');
  return result;
}

}  // namespace kolt
