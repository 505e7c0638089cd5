#pragma once

#include <cstdint>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/signal_node.h"

namespace kolt {

// A source of interleaved frames of one or two channels of 8- or 16-bit samples, played at a
// 16.16 step per output sample. Its value is only reached through a channel node, which calls
// EmitFetch. The playback position is 48 bits in 6 bytes of StateMemory: a 16-bit fraction at
// +0 and a 32-bit frame number at +2; adding a step adds it to the 32 bits formed by the
// fraction and the frame number's low half, carrying into the high half. Its slot has two bytes
// more, which take what a step's 64-bit add carries out of the 48 bits and are read by nothing.
class MultiChannelNode : public SignalNode {
 public:
  // `step` may be none (the position then stays).
  MultiChannelNode(CodeBuffer& owner, int bytesPerSample, int channels, bool isUnsigned,
                   SignalNode* step);

  // The value slot, then the 6-byte position slot.
  void AllocateState() override;
  // The position advance.
  void EmitStatement() override;
  std::uint8_t BlockNeeds() const override { return 0; }
  // Emits the position advance by the step (steps are taken unsigned); true when it leaves the
  // new frame number in the Accumulator, which it does for a constant step if `frameWanted`.
  bool EmitAdvance(bool frameWanted = false);
  void Describe(NodeDescription& description) const override;

  // Emits what selects the memory the frames lie in, and answers its base.
  virtual Base EmitSegmentPrefix() { return Base::Sample; }
  // Whether next - cur of the 8-bit samples of `channel` at every frame an interpolated fetch
  // reads and the frame after it lies in -128 .. 127, so that taking it to 8 bits changes
  // nothing; frames that change while the program runs keep the base's answer, false.
  virtual bool DifferencesFit8(int /*channel*/) { return false; }

  // Emits the fetch of `channel` (0-based) at the current frame into the Accumulator, for a
  // channel node: the frame number's load, then EmitFetch.
  virtual void EmitChannel(int channel);
  // Emits the load of the frame number into the address register.
  void EmitLoadFrame();
  // Emits the fetch of `channel` (0-based) at the frame number in the address register, into
  // the Accumulator in signal units: 16-bit samples as they are, 8-bit samples × 256. With the
  // HighQuality option, 8-bit samples at a step other than the constant 1.0 are interpolated
  // between the frame and the next one.
  void EmitFetch(int channel);
  bool Interpolates() const;

  // The frame number, as StateMemory holds it between blocks.
  std::uint32_t FrameNumber() const {
    return static_cast<std::uint32_t>(owner.ReadStateDword(FrameSlot()));
  }
  StateOffset FrameSlot() const { return positionSlot + 2; }

  StateOffset positionSlot = 0;
  SignalNode* step;
  // The SampleMemory offset of frame 0.
  std::int32_t dataOffset = 0;
  std::uint8_t bytesPerSample;
  std::uint8_t channels;
  std::uint8_t frameBytes;
  bool isUnsigned;

 private:
  void EmitPlainFetch(Base base, std::int32_t sampleOffset);
  void EmitInterpolatedFetch(Base base, std::int32_t sampleOffset, int channel);
};

}  // namespace kolt
