#include "kolt/graph/wave_in_node.h"

#include "kolt/audio/wave_in_device.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

constexpr int kPointerSlotBytes = 8;

int BytesPerSample(const WaveInDevice& device) {
  return device.Format().bitsPerSample == 8 ? 1 : 2;
}

}  // namespace

WaveInNode::WaveInNode(CodeBuffer& owner, WaveInDevice& device,
                       std::unique_ptr<SoundFileWriter> recording)
    : MultiChannelNode(owner, BytesPerSample(device), device.Format().channels,
                       BytesPerSample(device) == 1,
                       owner.Make<PitchNode>(static_cast<float>(device.GetRate()), 1.0f)),
      device_(device),
      recording_(std::move(recording)),
      ringFrames_(device.RingFrames()),
      silenceByte_(BytesPerSample(device) == 1 ? 0x80 : 0x00) {
  pitch = static_cast<PitchNode*>(step);
}

WaveInNode::~WaveInNode() {
  if (!recording_) return;
  // The device is left alone if another stream has been attached to it since.
  if (device_.AttachedStream() == recording_.get()) {
    device_.Close();
    device_.Attach(nullptr);
  }
  recording_->Close();
}

void WaveInNode::AllocateState() {
  MultiChannelNode::AllocateState();
  pointerSlot = owner.AllocStateBytes(kPointerSlotBytes);
}

void WaveInNode::InitState() {
  owner.WriteStateWord(positionSlot, 0);
  owner.WriteStateDword(FrameSlot(), 0);
}

// A step of more than a whole ring (a tiny ring at a high device rate) needs more than one
// subtraction, so the wrap repeats until the frame lies inside the ring.
void WaveInNode::EmitStatement() {
  MultiChannelNode::EmitStatement();
  // With no frames the wrap would subtract 0 for ever and the loop would not end.
  if (ringFrames_ == 0) return;
  Emitter& out = Emit();
  const auto frames = static_cast<std::int32_t>(ringFrames_);
  const Label test = out.NewLabel();
  const Label inside = out.NewLabel();
  out.Bind(test);
  out.Load(Emitter::B, Emitter::Slot(FrameSlot()));
  out.Compare(Emitter::B, Emitter::Imm(frames));
  out.JumpIf(Condition::Below, inside);
  out.AddToMemory(StateSlot(FrameSlot()),
                  Emitter::Imm(static_cast<std::int32_t>(0u - ringFrames_)));
  out.Jump(test);
  out.Bind(inside);
}

Base WaveInNode::EmitSegmentPrefix() {
  Emit().LoadExternalBase(pointerSlot);
  return Base::External;
}

const std::uint8_t* WaveInNode::SilenceForRing() {
  // As long as the ring plus its slack, so code that reads just past the last frame stays inside.
  const std::size_t bytes = std::size_t{ringFrames_} * frameBytes + WaveDevice::kSlackBytes;
  if (silence_.size() < bytes) silence_.assign(bytes, silenceByte_);
  return silence_.data();
}

void WaveInNode::BeforeRun() {
  // The emitted code has the ring length and frame size built in, so a device reopened with other
  // sizes cannot be read through it.
  const bool ringUsable = device_.RingBase() != nullptr && device_.RingFrames() == ringFrames_ &&
                          device_.FrameBytes() == frameBytes;
  owner.WriteStatePointer(pointerSlot, ringUsable ? device_.RingBase() : SilenceForRing());
}

void WaveInNode::AfterRun() {
  owner.WriteStatePointer(pointerSlot, nullptr);
}

}  // namespace kolt
