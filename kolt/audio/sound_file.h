#pragma once

#include <cstdint>
#include <string>

namespace kolt {

// Where the samples of a sound file lie and how they are laid out. A frame is bytesPerSample ×
// channels bytes, the channels interleaved, 16-bit samples little-endian.
struct SoundFileInfo {
  double rate = 0.0;  // samples per second per channel
  std::uint16_t bytesPerSample = 0;
  std::uint16_t channels = 0;
  bool isUnsigned = false;      // the top bit must be flipped to obtain signed samples
  std::int32_t dataOffset = 0;  // file position of the first sample byte
  std::int32_t dataLength = 0;  // number of sample bytes
};

// Recognises a RIFF WAVE file, then a Creative Voice file, and fills `info` when one of them
// fits. A file that is neither, is truncated, declares sizes beyond its end, or is not a
// regular file is not recognised and leaves `info` as it was. Reports nothing itself.
bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info);

}  // namespace kolt
