#pragma once

#include <cstdint>
#include <vector>

#include "kolt/graph/output_node.h"

namespace kolt {

class WaveOutDevice;

// The output of an outdevice statement. Every block it stores its frames straight into the
// buffer of the device's ring that the device hands over next (buffer Current, from its first
// byte on), through the External base whose address its 8-byte pointer slot holds. Its sample
// width is the device's, and 8-bit samples are stored unsigned, as the device format has them.
//
// A block that the device cannot take as it stands (the device is closed or not started, its
// current buffer is still with the platform, or the block is longer than a buffer) is stored
// into a private scratch area instead, so the code never writes where the platform reads.
// The device must outlive the node.
class WaveOutNode : public OutputNode {
 public:
  WaveOutNode(CodeBuffer& owner, std::vector<SignalNode*> inputs, WaveOutDevice& device);
  NodeKind Kind() const override { return NodeKind::WaveOut; }

  // The value slot, then the pointer slot.
  void AllocateState() override;
  // Points the slot at buffer Current of the ring for the block about to run.
  void BeforeRun() override;
  // Clears the slot, so that no address outlives the run it was meant for.
  void AfterRun() override;

  WaveOutDevice& Device() const { return device_; }
  // Whether the last block went to the device's ring (rather than to the scratch area).
  bool LastBlockReachedDevice() const { return reachedDevice_; }

 private:
  std::uint8_t* DeviceBufferForBlock() const;

  WaveOutDevice& device_;
  std::vector<std::uint8_t> scratch_;
  bool reachedDevice_ = false;
};

}  // namespace kolt
