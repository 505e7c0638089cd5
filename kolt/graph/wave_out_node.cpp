/*
 * Directs each block's output frames either into the device's current ring buffer or into a
 * scratch area. BeforeRun makes the choice, records it and stores the address in the slot;
 * AfterRun clears the slot again.
 */
#include "kolt/graph/wave_out_node.h"

#include <algorithm>

#include "kolt/audio/wave_out_device.h"
#include "kolt/graph/code_buffer.h"

namespace kolt {

namespace {

constexpr int kPointerSlotBytes = 8;

int DeviceSampleWidth(const WaveOutDevice& device) {
  return device.Format().bitsPerSample == 8 ? 1 : 2;
}

}  // namespace

WaveOutNode::WaveOutNode(CodeBuffer& owner, std::vector<SignalNode*> inputs, WaveOutDevice& device)
    : OutputNode(owner, std::move(inputs), DeviceSampleWidth(device),
                 DeviceSampleWidth(device) == 1),
      device_(device) {}

void WaveOutNode::AllocateState() {
  OutputNode::AllocateState();
  pointerSlot = owner.AllocStateBytes(kPointerSlotBytes);
}

std::uint8_t* WaveOutNode::DeviceBufferForBlock() const {
  std::uint8_t* ring = device_.RingBase();
  if (ring == nullptr || !device_.IsBufferDone() || device_.HasFailed()) return nullptr;
  // The frame size was settled when the node was made, so a device since reopened in another
  // format is not written.
  if (device_.FrameBytes() != frameBytes) return nullptr;
  // A block of exactly BufferFrames still fits.
  if (owner.currentLength < 0 ||
      static_cast<std::uint32_t>(owner.currentLength) > device_.BufferFrames()) {
    return nullptr;
  }
  return ring + device_.CurrentOffset();
}

void WaveOutNode::BeforeRun() {
  std::uint8_t* target = DeviceBufferForBlock();
  reachedDevice_ = target != nullptr;
  if (!reachedDevice_) {
    const std::size_t bytes =
        std::size_t{frameBytes} * static_cast<std::size_t>(std::max(owner.currentLength, 0));
    // The area only grows, and its address is taken after the resize, which may move it.
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    target = scratch_.data();
  }
  owner.WriteStatePointer(pointerSlot, target);
}

void WaveOutNode::AfterRun() {
  owner.WriteStatePointer(pointerSlot, nullptr);
}

}  // namespace kolt
