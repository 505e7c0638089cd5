/*
 * Delays its input through a line of 4-byte entries in sample memory: the first lineLength entries
 * hold past input, and the blockLength entries behind them receive the current block. For sample i
 * the emitted code stores to entry lineLength + i and reads entry offset + i, so offset 0 reaches
 * back lineLength samples and offset lineLength reaches the entry of the same sample. AfterRun
 * then moves the newest lineLength entries to the front for the next block.
 */
#include "kolt/graph/delay_node.h"

#include <cstring>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"

namespace kolt {

DelayNode::DelayNode(CodeBuffer& owner, SignalNode* input, float maxSeconds, SignalNode* offset)
    : SignalNode(owner), input(input), maxSeconds(maxSeconds), offset(offset) {}

void DelayNode::AllocateMemory() {
  const double samples = static_cast<double>(maxSeconds) * owner.sampleRate;
  // Entries are counted in 64 bits; a line the sample memory cannot hold is refused by it.
  const double limit = static_cast<double>(SampleMemory::kDefaultSizeLimit);
  // The negated comparison refuses NaN as well; a status set earlier is kept.
  if (!(samples >= 0.0) || samples > limit) {
    lineLength = 0;
    if (owner.status == 0) owner.status = CodeBuffer::kNotEnoughMemory;
    return;
  }
  lineLength = RoundToInt32(samples);
  const std::int64_t entries = std::int64_t{lineLength} + owner.blockLength;
  line = owner.AllocSampleBlock(entries * 4);
}

void DelayNode::InitState() {
  if (std::uint8_t* entries = owner.Samples().Data(line)) {
    std::memset(entries, 0, owner.Samples().SampleSize(line));
  }
}

void DelayNode::ReleaseMemory() {
  owner.FreeSampleBlock(line);
}

void DelayNode::BeginBlock() {
  SignalNode::BeginBlock();
  writtenInBlock_ = false;
}

void DelayNode::Resolve() {
  CountUse(input);
  CountUse(offset);
  owner.perSampleRequests |= 1;
}

void DelayNode::AfterRun() {
  std::uint8_t* entries = owner.Samples().Data(line);
  if (!writtenInBlock_ || entries == nullptr || owner.currentLength <= 0) return;
  // With lineLength 100 and a block of 64, entries 64 to 163 move to 0 to 99; the ranges overlap,
  // so memcpy would not do.
  std::memmove(entries, entries + 4 * static_cast<std::size_t>(owner.currentLength),
               4 * static_cast<std::size_t>(lineLength));
}

std::int32_t DelayNode::LineOffset() const {
  return static_cast<std::int32_t>(owner.SampleBlockOffset(line));
}

void DelayNode::EmitWrite() {
  if (writtenInBlock_) return;
  const NodeEmission emission(Emit(), this);
  // Set before the input is emitted, so that an input leading back to this node does not enter the
  // write again.
  writtenInBlock_ = true;
  input->EmitUse();
  Emit().Store(SampleAt(LineOffset() + 4 * lineLength, Emitter::I, 4), Width::Int32,
               Emitter::R(Emitter::A));
}

void DelayNode::EmitCompute() {
  EmitWrite();
  if (offset && !offset->isConstant) return EmitVariableRead();
  std::int32_t constantOffset = ConstantValueOf(offset);
  if (constantOffset < 0) constantOffset = 0;
  if (constantOffset > lineLength) constantOffset = lineLength;
  Emit().Load(Emitter::A, Operand::At(SampleAt(LineOffset() + 4 * constantOffset, Emitter::I, 4)));
}

void DelayNode::EmitVariableRead() {
  Emitter& out = Emit();
  offset->EmitUse();
  // Limits the offset at run time to 0..lineLength, as EmitCompute does for a constant: with
  // lineLength 100, 130 becomes 100. A larger offset would read beyond the entry written for this
  // sample.
  const Label notBelow = out.NewLabel();
  const Label notAbove = out.NewLabel();
  out.Compare(Emitter::A, Emitter::Imm(0));
  out.JumpIf(Condition::GreaterEqual, notBelow);
  out.LoadImmediate(0);
  out.Bind(notBelow);
  out.Compare(Emitter::A, Emitter::Imm(lineLength));
  out.JumpIf(Condition::LessEqual, notAbove);
  out.LoadImmediate(lineLength);
  out.Bind(notAbove);
  out.Add(Emitter::A, Emitter::R(Emitter::I));
  out.Load(Emitter::A, Operand::At(SampleAt(LineOffset(), Emitter::A, 4)));
}

void DelayNode::Describe(NodeDescription& description) const {
  description.Input(input);
  description.Input(offset, "offset");
  description.Argument(NumberText(maxSeconds) + " s");
}

}  // namespace kolt
