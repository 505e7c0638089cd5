#include "kolt/graph/sample_node.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

std::int32_t Threshold(std::int32_t frameCount, int frameBytes) {
  const std::int32_t e = frameCount - frameBytes;
  return e < 0 ? 0 : e;
}

// Whether samples[(i + 1) × stride] - samples[i × stride] lies in -128 .. 127 for every i below
// `pairs`; the stride a constant, so that the loop over a long sample runs in vector registers,
// and the differences (-255 .. 255) 16-bit, whose minimum and maximum every x86-64 has vector
// instructions for (2.7 times as fast as with 32-bit differences over 22,050 frames).
bool DifferencesWithin8(const std::int8_t* samples, std::int32_t pairs, int stride) {
  std::int16_t low = 0;
  std::int16_t high = 0;
  const auto count = static_cast<std::size_t>(pairs);
  auto scan = [&](auto step) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto difference =
          static_cast<std::int16_t>(samples[(i + 1) * step] - samples[i * step]);
      low = std::min(low, difference);
      high = std::max(high, difference);
    }
  };
  if (stride == 1) {
    scan(std::integral_constant<std::size_t, 1>{});
  } else {
    scan(std::integral_constant<std::size_t, 2>{});
  }
  return low >= -128 && high <= 127;
}

}  // namespace

SampleNode::SampleNode(CodeBuffer& owner, int bytesPerSample, int channels, SignalNode* step,
                       SampleHandle sampleBlock, std::int32_t frameCount, std::int32_t loopFrame)
    : MultiChannelNode(owner, bytesPerSample, channels, false, step),
      sampleBlock(sampleBlock),
      frameCount(frameCount < 0 ? 0 : frameCount),
      loopFrame(loopFrame),
      endThreshold(Threshold(this->frameCount, frameBytes)) {
  if (this->loopFrame >= endThreshold) this->loopFrame = -1;
  if (this->loopFrame < 0) this->loopFrame = -1;
}

void SampleNode::InitState() {
  dataOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(sampleBlock));
  differencesFit8_[0] = differencesFit8_[1] = -1;
  triggerHeld_ = false;
  endNoted_ = true;
  endWindowKnown_ = false;
  Trigger(false, 0);
}

bool SampleNode::DifferencesFit8(int channel) {
  const int c = channel == 1 ? 1 : 0;
  if (differencesFit8_[c] < 0) differencesFit8_[c] = FrameDifferencesFit8(c) ? 1 : 0;
  return differencesFit8_[c] == 1;
}

// A fetch reads frames below E and the frame after each.
bool SampleNode::FrameDifferencesFit8(int channel) const {
  const SampleMemory& memory = owner.Samples();
  const std::uint8_t* data = memory.Base();
  const std::size_t last = static_cast<std::size_t>(endThreshold) * frameBytes + channel;
  if (bytesPerSample != 1 || data == nullptr || !memory.IsLive(sampleBlock) ||
      last >= memory.SampleSize(sampleBlock)) {
    return false;
  }
  const auto* samples =
      reinterpret_cast<const std::int8_t*>(data) + memory.SampleOffset(sampleBlock) + channel;
  return DifferencesWithin8(samples, endThreshold, frameBytes);
}

void SampleNode::BeginBlock() {
  MultiChannelNode::BeginBlock();
  startScheduled_ = false;
  value = 0;
  isConstant = FrameNumber() >= static_cast<std::uint32_t>(endThreshold) && !HeldTriggered() &&
               !EndedInWindow();
}

void SampleNode::Resolve() {
  CountUse(step);
  const bool ended = FrameNumber() >= static_cast<std::uint32_t>(endThreshold);
  NoteEnd(ended);
  const bool held = HeldTriggered() || EndedInWindow();
  builtLength_ = owner.currentLength;
  isConstant = ended && !startScheduled_ && !held;
  constantWhenBuilt_ = isConstant;
  value = 0;
  guardFetch_ = FetchNeedsGuard(ended, held);
}

bool SampleNode::HeldTriggered() const {
  return triggerHeld_ && triggerWindow_ == owner.HoldWindow();
}

void SampleNode::NoteEnd(bool ended) const {
  if (!ended) {
    endNoted_ = false;
  } else if (!endNoted_) {
    endNoted_ = true;
    endWindowKnown_ = true;
    endWindow_ = owner.WindowOf(static_cast<std::uint32_t>(owner.samplePosition) - 1);
  }
}

bool SampleNode::EndedInWindow() const {
  return endWindowKnown_ && endWindow_ == owner.HoldWindow();
}

std::int64_t SampleNode::SamplesBeforeWindowOf(std::int64_t samples) const {
  // The window that holds the sample that many samples after this block's start begins that many
  // samples after it, less the samples of that window before it.
  const std::int64_t length = std::int64_t{owner.SamplesLeftInWindow()};
  if (samples < length) return 0;
  const std::int64_t window = owner.HoldLength();
  return length + (samples - length) / window * window;
}

std::int64_t SampleNode::Position() const {
  const auto fraction = static_cast<std::uint16_t>(owner.ReadStateDword(positionSlot));
  return (std::int64_t{FrameNumber()} << 16) | fraction;
}

bool SampleNode::FetchNeedsGuard(bool ended, bool triggered) const {
  if (Loops()) return ended || triggered;
  const std::int32_t reach = std::max(owner.currentLength, owner.SamplesLeftInWindow());
  return ended || triggered || !EndOutOfReach(reach);
}

bool SampleNode::EndOutOfReach(std::int32_t n) const {
  if (step != nullptr && !step->isConstant) return false;
  const std::int64_t v = step != nullptr ? step->value : 0;
  const std::int64_t position = Position();
  const std::int64_t end = std::int64_t{endThreshold} << 16;
  // A step of 0 or less leaves the position where it is.
  if (v <= 0) return position < end;
  return position + std::int64_t{n} * v < end;
}

bool SampleNode::CodeChanged() const {
  const bool ended = FrameNumber() >= static_cast<std::uint32_t>(endThreshold);
  NoteEnd(ended);
  const bool held = HeldTriggered() || EndedInWindow();
  return (ended && !held) != constantWhenBuilt_ || FetchNeedsGuard(ended, held) != guardFetch_;
}

std::int64_t SampleNode::QuietSamples() const {
  constexpr std::int64_t kNever = INT64_MAX;
  // Without its statement, or with a step that does not move it, the position stays.
  if (emitCount == 0 || step == nullptr || (step->isConstant && step->value <= 0)) return kNever;
  if (!step->isConstant) return 0;
  const std::int64_t v = step->value;
  const std::uint32_t frame = FrameNumber();
  const std::int64_t position = Position();
  const auto end = static_cast<std::uint32_t>(endThreshold);
  if (frame < end) {
    if (Loops()) {
      // The loop test compares signed: the frame stays below the end while no advance can
      // carry it past 2^31.
      return std::int64_t{end} + (v >> 16) + 1 < (std::int64_t{1} << 31) ? kNever : 0;
    }
    // Playing: the end is reached at the first t with position + t × v ≥ end × 2^16. Without
    // its guard, a block of n samples from t needs position + (t + n) × v below that; a later
    // window may want the guard earlier, so the question comes again at this window's end.
    const std::int64_t reached = ((std::int64_t{end} << 16) - position - 1) / v;
    if (guardFetch_) return reached;
    return std::min(reached - builtLength_, SamplesBeforeWindowOf(reached) - 1);
  }
  // Silent at or past the end: the frame number stays there until the 48-bit position wraps
  // round to frame 0. A looping sample is past its end only when stopped, where the signed loop
  // test leaves it alone as well.
  if (end == 0) return kNever;
  if (Loops() && static_cast<std::int32_t>(frame) >= 0) return 0;
  const std::int64_t wraps = ((std::int64_t{1} << 48) - position - 1) / v;
  // Silent but kept in the code for the rest of the window: asked again in the next one.
  return isConstant ? wraps : std::min(wraps, std::int64_t{owner.SamplesLeftInWindow()} - 1);
}

void SampleNode::EmitStatement() {
  const bool frameInAccumulator = EmitAdvance(Loops());
  if (!Loops()) return;
  Emitter& out = Emit();
  const Label playing = out.NewLabel();
  if (!frameInAccumulator) out.LoadSlot(FrameSlot());
  out.Compare(Emitter::A, Emitter::Imm(endThreshold));
  out.JumpIf(Condition::Less, playing);
  out.Store(StateSlot(FrameSlot()), Width::Int32, Emitter::Imm(loopFrame));
  out.Bind(playing);
}

void SampleNode::EmitChannel(int channel) {
  EmitLoadFrame();
  if (!guardFetch_) return EmitFetch(channel);
  Emitter& out = Emit();
  const Label past = out.NewLabel();
  out.LoadImmediate(0);
  out.Compare(Emitter::B, Emitter::Imm(endThreshold));
  out.JumpIf(Condition::AboveEqual, past);
  EmitFetch(channel);
  out.Bind(past);
}

void SampleNode::Trigger(bool start, std::int32_t time) {
  // A sample whose code is held for the window is emitted and guarded whatever it does.
  if (!HeldTriggered()) owner.NoteCodeChange();
  if (start) {
    isConstant = false;
    if (time > 0) startScheduled_ = true;
  }
  // A stop of a sample already silent changes no code.
  const bool silent = FrameNumber() >= static_cast<std::uint32_t>(endThreshold) && !startScheduled_;
  if (time > 0 && (start || !silent)) HoldTrigger();
  WritePosition(start ? 0 : kStoppedFrame, time);
}

void SampleNode::HoldForWindow() {
  if (HeldTriggered()) return;
  owner.NoteCodeChange();
  HoldTrigger();
}

void SampleNode::HoldTrigger() {
  triggerHeld_ = true;
  triggerWindow_ = owner.HoldWindow();
  owner.HoldShape();
}

void SampleNode::WritePosition(std::uint32_t frame, std::int32_t time) {
  if (time <= 0) {
    owner.WriteStateWord(positionSlot, 0);
    owner.WriteStateDword(FrameSlot(), static_cast<std::int32_t>(frame));
    return;
  }
  const std::uint16_t words[3] = {0, static_cast<std::uint16_t>(frame),
                                  static_cast<std::uint16_t>(frame >> 16)};
  // The block's code stays for the window: held after a start or the stop of a sounding sample,
  // the constant 0 after the stop of a silent one.
  owner.ScheduleWords(time, positionSlot, words, 6, true);
}

void SampleNode::Describe(NodeDescription& description) const {
  MultiChannelNode::Describe(description);
  description.Argument(std::to_string(frameCount) + " frames");
  if (Loops()) description.Argument("loop at " + std::to_string(loopFrame));
}

}  // namespace kolt
