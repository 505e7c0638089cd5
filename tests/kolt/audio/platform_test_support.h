/*
 * Helpers for the audio platform tests: RingMemory owns the bytes behind a BufferRing and lets a
 * test fill or read single buffers, and MakeFormat builds an AudioFormat in one expression.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "kolt/audio/audio_platform.h"

namespace testing_support {

// The memory of a buffer ring as a device object would hold it: `count` contiguous buffers.
class RingMemory {
 public:
  RingMemory(int count, std::size_t bufferBytes)
      : bytes_(static_cast<std::size_t>(count) * bufferBytes),
        count_(count),
        bufferBytes_(bufferBytes) {}

  // The ring points into bytes_, so this object must outlive every use of the ring.
  kolt::BufferRing Ring() { return {bytes_.data(), count_, bufferBytes_}; }
  // The index is not checked; it must lie in 0 to count - 1, here and in Contents and Fill.
  std::uint8_t* Buffer(int index) {
    return bytes_.data() + static_cast<std::size_t>(index) * bufferBytes_;
  }
  // Returns a copy, which stays as it is when the buffer is recorded into again.
  std::vector<std::uint8_t> Contents(int index) const {
    const auto* start = bytes_.data() + static_cast<std::size_t>(index) * bufferBytes_;
    return std::vector<std::uint8_t>(start, start + bufferBytes_);
  }
  void Fill(int index, std::uint8_t value) {
    for (std::size_t i = 0; i < bufferBytes_; ++i) Buffer(index)[i] = value;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  int count_;
  std::size_t bufferBytes_;
};

inline kolt::AudioFormat MakeFormat(int rate, int bits, int channels) {
  kolt::AudioFormat format;
  format.rate = rate;
  format.bitsPerSample = bits;
  format.channels = channels;
  return format;
}

}  // namespace testing_support
