/*
 * Emits the code that turns the graph's input values into interleaved samples in a buffer, and
 * streams that buffer to a file. Resolve marks the inputs as used, EmitCompute emits one store per
 * input, and the file variant writes the finished block in AfterRun. Its buffer must be allocated
 * before InitState reads the offset that both the emitted stores and AfterRun use.
 */
#include "kolt/graph/output_node.h"

#include <algorithm>

#include "kolt/graph/code_buffer.h"

namespace kolt {

// The parameter has been moved from by the time frameBytes is set, so the size comes from
// this->inputs, which is declared and initialised earlier. Two inputs of width 2 give 4 bytes per
// frame.
OutputNode::OutputNode(CodeBuffer& owner, std::vector<SignalNode*> inputs, int width,
                       bool isUnsigned)
    : SignalNode(owner),
      inputs(std::move(inputs)),
      frameBytes(static_cast<std::uint16_t>(width * static_cast<int>(this->inputs.size()))),
      width(static_cast<std::uint8_t>(width)),
      isUnsigned(isUnsigned) {}

void OutputNode::Resolve() {
  for (SignalNode* input : inputs) CountUse(input);
  // Nothing consumes a root, so it raises its own emitCount; at zero its statement would not be
  // emitted. Without inputs it stays zero.
  emitCount += static_cast<std::int32_t>(inputs.size());
  owner.perSampleRequests |= 1;
}

Base OutputNode::EmitSegmentPrefix() {
  if (pointerSlot == 0) return Base::Sample;
  Emit().LoadExternalBase(pointerSlot);
  return Base::External;
}

void OutputNode::EmitCompute() {
  Emitter& out = Emit();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i]->EmitUse();
    // Clipping must precede the shift: 40000 >> 8 is 156, which stored as a signed byte reads
    // -100, while the clipped 32767 gives 127.
    if (owner.options & CodeBuffer::kClipEnabled) out.Clip16();
    if (width == 1) out.ShiftRightArithmetic(8);
    // Flipping the top bit moves signed samples to an unsigned range: the 8-bit sample -128
    // becomes 0, and 0 becomes 128.
    if (isUnsigned) out.Xor(Emitter::A, Emitter::Imm(width == 1 ? 0x80 : 0x8000));
    // The value already sits in the Accumulator, so an override's prefix must leave it intact.
    const Base base = EmitSegmentPrefix();
    const std::int32_t channel = static_cast<std::int32_t>(i) * width;
    const std::int32_t start = base == Base::Sample ? bufferOffset : 0;
    const Memory where = SampleAt(start + channel, Emitter::I, frameBytes, base);
    if (width == 1) {
      out.StoreSample8(where);
    } else {
      out.StoreSample16(where);
    }
  }
}

OutFileNode::OutFileNode(CodeBuffer& owner, std::unique_ptr<SoundFileWriter> writer,
                         std::vector<SignalNode*> inputs, int width)
    : OutputNode(owner, std::move(inputs), width, false), writer_(std::move(writer)) {}

OutFileNode::~OutFileNode() {
  if (writer_) writer_->Close();
}

void OutFileNode::AllocateMemory() {
  buffer_ = owner.AllocSampleBlock(std::int64_t{frameBytes} * owner.blockLength);
}

void OutFileNode::InitState() {
  bufferOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(buffer_));
  bufferBytes_ = owner.Samples().SampleSize(buffer_);
}

void OutFileNode::ReleaseMemory() {
  // With bufferBytes_ at zero, a later AfterRun returns before touching the freed block.
  owner.FreeSampleBlock(buffer_);
  bufferBytes_ = 0;
}

void OutFileNode::AfterRun() {
  if (!writer_ || bufferBytes_ == 0) return;
  const std::int64_t wanted = std::int64_t{frameBytes} * std::max(owner.currentLength, 0);
  // Capped at the buffer's size: 100 stereo 16-bit frames want 400 bytes, and a negative length
  // counts as 0.
  const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(wanted, bufferBytes_));
  // Where the routine stored the block: the buffer's offset in the sample area.
  writer_->Write(owner.Samples().Base() + bufferOffset, bytes);
  if (!writer_->Ok()) {
    writeFailed_ = true;
    owner.outputFailed = true;
  }
}

void OutputNode::Describe(NodeDescription& description) const {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    description.Input(inputs[i],
                      inputs.size() > 1 ? "channel " + std::to_string(i + 1) : std::string());
  }
  description.Argument(std::to_string(width * 8) + " bit");
}

}  // namespace kolt
