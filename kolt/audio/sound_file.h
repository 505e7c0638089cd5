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
  bool isUnsigned = false;       // the top bit must be flipped to obtain signed samples
  std::uint64_t dataOffset = 0;  // file position of the first sample byte
  std::uint32_t dataLength = 0;  // number of sample bytes; RIFF sizes are unsigned 32-bit
};

// Recognises a RIFF WAVE file, then a Creative Voice file, and fills `info` when one of them
// fits. A file that is neither, is truncated, declares sizes beyond its end, or is not a
// regular file is not recognised and leaves `info` as it was. Reports nothing itself.
bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info);
// The same; when the file is not recognised, `problem` says why in a line that names the file,
// such as "\"notes.txt\" is not a WAV or VOC file", for the line before the caller's error.
bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info, std::string& problem);

// The line that says why a recognised file cannot be played when its samples are not 1 or 2
// bytes wide or it has more than two channels, naming the file; empty when it can be played.
std::string UnplayableFormatText(const std::string& path, const SoundFileInfo& info);

}  // namespace kolt
