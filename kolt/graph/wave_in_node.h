#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kolt/audio/sound_file_writer.h"
#include "kolt/graph/multi_channel_node.h"

namespace kolt {

class PitchNode;
class WaveInDevice;

// The source of an indevice statement: the recorded frames of an input device, read in place
// from the device's ring of eight buffers as one array of RingFrames frames, through the
// External base whose address its 8-byte pointer slot holds. It plays from frame 0 on at the
// step of a PitchNode of its own (device rate × 65536 ÷ sample rate) and wraps at the end of
// the ring; it does not look at which buffer the platform fills, the execution loop keeps the
// two in step through the device clocks. 8-bit samples are unsigned, as the device records
// them. Its channels are reached through ChannelSelectNodes.
//
// The node owns the recording file attached to the device, if any. The device must be open
// when the node is made and must outlive the node; a node destroyed while its device is still
// open closes the device first, so that the file receives every recorded buffer before it is
// closed.
class WaveInNode : public MultiChannelNode {
 public:
  WaveInNode(CodeBuffer& owner, WaveInDevice& device,
             std::unique_ptr<SoundFileWriter> recording = nullptr);
  ~WaveInNode() override;
  NodeKind Kind() const override { return NodeKind::WaveIn; }
  std::uint8_t BlockNeeds() const override { return kRunsWithBlock; }

  // The value slot, the position slot, then the pointer slot.
  void AllocateState() override;
  // The playback position starts at frame 0.
  void InitState() override;
  // The position advance, then the wrap at the end of the ring.
  void EmitStatement() override;
  Base EmitSegmentPrefix() override;
  // Points the slot at the ring, or at silence while the device's ring is gone.
  void BeforeRun() override;
  // Clears the slot, so that no address outlives the run it was meant for.
  void AfterRun() override;

  WaveInDevice& Device() const { return device_; }
  SoundFileWriter* Recording() const { return recording_.get(); }
  // Frames in the ring when the node was made: where the position wraps.
  std::uint32_t RingFrames() const { return ringFrames_; }

  PitchNode* pitch;
  StateOffset pointerSlot = 0;

 private:
  const std::uint8_t* SilenceForRing();

  WaveInDevice& device_;
  std::unique_ptr<SoundFileWriter> recording_;
  std::uint32_t ringFrames_;
  std::uint8_t silenceByte_;
  std::vector<std::uint8_t> silence_;
};

}  // namespace kolt
