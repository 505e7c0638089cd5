#include "kolt/graph/multi_channel_node.h"

#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

constexpr std::int32_t kUnitStep = 65536;

std::uint8_t OneOrTwo(int n) {
  return static_cast<std::uint8_t>(n == 2 ? 2 : 1);
}

}  // namespace

MultiChannelNode::MultiChannelNode(CodeBuffer& owner, int bytesPerSample, int channels,
                                   bool isUnsigned, SignalNode* step)
    : SignalNode(owner),
      step(step),
      bytesPerSample(OneOrTwo(bytesPerSample)),
      channels(OneOrTwo(channels)),
      frameBytes(static_cast<std::uint8_t>(this->bytesPerSample * this->channels)),
      isUnsigned(isUnsigned) {
  isMultiChannel = true;
}

void MultiChannelNode::AllocateState() {
  SignalNode::AllocateState();
  // Eight-byte alignment keeps the whole position inside one cache line. The position is 48
  // bits; the two bytes after it are its slot's own, so that a step is one 64-bit add, whose
  // carry out of the 48 bits they take.
  const int padding = (8 - owner.stateSize % 8) % 8;
  if (padding != 0) owner.AllocStateBytes(padding);
  positionSlot = owner.AllocStateBytes(8);
}

void MultiChannelNode::EmitStatement() {
  EmitAdvance();
}

// A step is one AddToMemory64 to the slot: one read-modify-write where an add to the fraction
// and an add with carry to the frame made two, whose loads and stores are what a sample loop of
// many voices waits for. Where the caller wants the new frame number in the Accumulator, the
// addition of a constant step is made in registers, with one 16-bit store of the fraction and
// one 32-bit store of the frame number.
bool MultiChannelNode::EmitAdvance(bool frameWanted) {
  if (!step) return false;
  Emitter& out = Emit();
  const Memory fraction = StateSlot(positionSlot);
  if (step->isConstant) {
    const std::int32_t v = step->value;
    if (v <= 0) return false;
    if ((v & 0xFFFF) == 0) {
      out.AddToMemory(StateSlot(FrameSlot()), Emitter::Imm(v >> 16));
      return false;
    }
    if (!frameWanted) {
      out.AddToMemory64(fraction, Emitter::Imm(v));
      return false;
    }
    out.Load(Emitter::A, Operand::At(fraction, Width::UInt16));
    out.AddImmediate(v & 0xFFFF);
    out.Store(fraction, Width::Int16, Emitter::R(Emitter::A));
    out.ShiftRightLogical(16);
    out.AddSlot(FrameSlot());
    if ((v >> 16) != 0) out.AddImmediate(v >> 16);
    out.StoreSlot(FrameSlot());
    return true;
  }
  step->EmitUse();
  out.AddToMemory64(fraction, Emitter::R(Emitter::A));
  return false;
}

bool MultiChannelNode::Interpolates() const {
  if (!(owner.options & CodeBuffer::kHighQuality) || bytesPerSample != 1) return false;
  return !(step && step->isConstant && step->value == kUnitStep);
}

void MultiChannelNode::EmitChannel(int channel) {
  EmitLoadFrame();
  EmitFetch(channel);
}

void MultiChannelNode::EmitLoadFrame() {
  Emit().Load(Emitter::B, Emitter::Slot(FrameSlot()));
}

void MultiChannelNode::EmitFetch(int channel) {
  const Base base = EmitSegmentPrefix();
  const std::int32_t sampleOffset = dataOffset + channel * bytesPerSample;
  if (Interpolates()) return EmitInterpolatedFetch(base, sampleOffset, channel);
  EmitPlainFetch(base, sampleOffset);
}

void MultiChannelNode::EmitPlainFetch(Base base, std::int32_t sampleOffset) {
  Emitter& out = Emit();
  const Width width = bytesPerSample == 1 ? (isUnsigned ? Width::UInt8 : Width::Int8)
                                          : (isUnsigned ? Width::UInt16 : Width::Int16);
  out.Load(Emitter::A, Operand::At(SampleAt(sampleOffset, Emitter::B, frameBytes, base), width));
  if (bytesPerSample == 1) out.ShiftLeft(8);
  if (isUnsigned) out.Subtract(Emitter::A, Emitter::Imm(32768));
}

// cur and next are the 8-bit samples at the frame and one frame further, d = next - cur as a
// signed 8-bit value (no sign extension where every such difference fits in 8 bits anyway),
// f the fraction >> 9 (0 .. 127); the result is cur × 256 + 2 × d × f,
// wrapped to 16 bits and sign-extended. Unsigned samples differ from signed ones by 128 in both,
// which leaves d unchanged and moves cur × 256 by 32768. Where d is the true difference, the
// signed result is cur × (256 - 2f) + next × 2f, between cur × 256 and next × 256: a 16-bit
// value already, which the wrap leaves as it is.
void MultiChannelNode::EmitInterpolatedFetch(Base base, std::int32_t sampleOffset, int channel) {
  Emitter& out = Emit();
  out.Load(Emitter::D,
           Operand::At(SampleAt(sampleOffset, Emitter::B, frameBytes, base), Width::Int8));
  out.Load(
      Emitter::A,
      Operand::At(SampleAt(sampleOffset + frameBytes, Emitter::B, frameBytes, base), Width::Int8));
  out.Subtract(Emitter::A, Emitter::R(Emitter::D));
  const bool trueDifference = DifferencesFit8(channel);
  if (!trueDifference) out.SignExtend8();
  out.Load(Emitter::B, Operand::Slot(positionSlot + 1, Width::UInt8));
  out.And(Emitter::B, Emitter::Imm(0xFE));
  out.MultiplyShift(Emitter::R(Emitter::B), 0);
  out.ShiftLeft(8, Emitter::D);
  out.Add(Emitter::A, Emitter::R(Emitter::D));
  if (isUnsigned) out.Subtract(Emitter::A, Emitter::Imm(32768));
  if (isUnsigned || !trueDifference) out.SignExtend16();
}

void MultiChannelNode::Describe(NodeDescription& description) const {
  description.Input(step, "step");
  description.Argument(std::to_string(bytesPerSample * 8) + " bit");
  description.Argument(std::to_string(channels) + (channels == 1 ? " channel" : " channels"));
}

}  // namespace kolt
