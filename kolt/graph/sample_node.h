#pragma once

#include <cstdint>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/multi_channel_node.h"

namespace kolt {

// A sound held whole in SampleMemory (signed samples), played from frame 0 by a Trigger with
// start and silenced by one with stop. Positions at or beyond the end threshold E = frame count
// - frame bytes count as the end: a sample without a loop falls silent there; a looping sample
// goes on at its loop frame. A sample that is silent at the start of a block, and is not started
// in it, is the constant 0 for the block, so everything computed from it drops out of the code.
//
// A stop sets the frame number to kStoppedFrame, above every frame a playing sample reaches, and
// the loop test compares signed, so that a stopped looping sample stays silent rather than
// going back to its loop, also in the samples of a block before a start inside it. The fetch is
// guarded (0 at or beyond E) for samples without a loop, and for looping samples in blocks in
// which they are stopped at some sample. A sample without a loop that plays through a block in
// which it is neither started nor stopped, at a constant step that cannot carry it to E within
// the block, has no guard; the block before the one that could reach E is built again with it.
// Within the code buffer's hold window the code changes as little as it can: a start or stop
// inside a block keeps the sample's code, guarded, until the window ends, also where the sample
// falls silent meanwhile; so does a sample that plays to its end in the window; and a sample whose
// end lies within reach before the window's end is guarded from the window's first block on.
class SampleNode : public MultiChannelNode {
 public:
  static constexpr std::uint32_t kStoppedFrame = 0x80000000u;

  // `loopFrame` -1 is no loop; a loop frame that does not lie below E is taken as no loop.
  SampleNode(CodeBuffer& owner, int bytesPerSample, int channels, SignalNode* step,
             SampleHandle sampleBlock, std::int32_t frameCount, std::int32_t loopFrame = -1);
  NodeKind Kind() const override { return NodeKind::Sample; }
  std::uint8_t BlockNeeds() const override { return kAskedEveryBlock; }
  // Whether the sample reached its end since the last block built, or came near enough to it
  // that the next block's fetch needs its guard.
  bool CodeChanged() const override;
  // The position moves by the routine's advance alone: with a constant step the sample reaches
  // its end (or, silent past it, wraps round to the start) after a number of samples known in
  // advance, and a fetch without a guard needs it a block further; a looping sample that plays
  // never ends.
  std::int64_t QuietSamples() const override;

  // The data offset, then a stop at time 0: the sample starts silent.
  void InitState() override;
  void BeginBlock() override;
  void Resolve() override;
  // The advance, then the loop test.
  void EmitStatement() override;
  // start: fraction and frame number 0; stop: fraction 0 and kStoppedFrame. At time 0 (or
  // before) the position is written at once, later through the event table.
  void Trigger(bool start, std::int32_t time) override;
  void HoldForWindow() override;

  void EmitChannel(int channel) override;
  // Looks at the sample's frames below E once for each channel.
  bool DifferencesFit8(int channel) override;
  void Describe(NodeDescription& description) const override;

  bool Loops() const { return loopFrame >= 0; }
  std::int32_t EndThreshold() const { return endThreshold; }
  // Whether the fetch of this block's code is guarded.
  bool GuardsFetch() const { return guardFetch_; }

  SampleHandle sampleBlock;
  std::int32_t frameCount;
  std::int32_t loopFrame;
  std::int32_t endThreshold;

 private:
  void WritePosition(std::uint32_t frame, std::int32_t time);
  // Whether the fetch of a block built now is guarded; `triggered`: a start or stop lies inside
  // the block.
  bool FetchNeedsGuard(bool ended, bool triggered) const;
  // Whether the position stays below E over a block of n samples from where it is now, one
  // advance beyond the last sample included, at a constant step.
  bool EndOutOfReach(std::int32_t n) const;
  bool FrameDifferencesFit8(int channel) const;
  // Whether a start or stop came inside a block of the current hold window.
  bool HeldTriggered() const;
  // Keeps the code of a start or stop inside a block until the current window ends.
  void HoldTrigger();
  // How many samples after this block's start the hold window begins that holds the sample
  // `samples` samples after it.
  std::int64_t SamplesBeforeWindowOf(std::int64_t samples) const;
  // The 48-bit position: the frame number above a 16-bit fraction.
  std::int64_t Position() const;
  // Notes whether the sample is at or past its end as the block begins, and, when it played up
  // to then, in which window the block before ended. Called at every build and every question
  // of CodeChanged: a sample that plays to its end is asked at the first block that finds it
  // there (QuietSamples), so the window is the same whichever blocks are built.
  void NoteEnd(bool ended) const;
  // Whether the sample played to its end in the current window.
  bool EndedInWindow() const;

  bool startScheduled_ = false;
  bool guardFetch_ = true;
  bool constantWhenBuilt_ = true;
  bool triggerHeld_ = false;
  std::uint32_t triggerWindow_ = 0;
  mutable bool endNoted_ = true;
  mutable bool endWindowKnown_ = false;
  mutable std::uint32_t endWindow_ = 0;
  std::int32_t builtLength_ = 0;
  // By channel: -1 not looked at yet, else whether the differences fit.
  std::int8_t differencesFit8_[2] = {-1, -1};
};

}  // namespace kolt
