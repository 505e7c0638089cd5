#pragma once

#include <cstdint>
#include <string>

#include "kolt/audio/sample_memory.h"

namespace kolt {

class Console;

// A sample file held in sample memory: its range and the number of sample bytes loaded.
struct LoadedSample {
  SampleHandle handle = 0;
  std::int32_t dataLength = 0;
};

// Loads `dataLength` bytes from `dataOffset` of the file at `path` into a new range of sample
// memory (LoadSampleFile); a length of 0 takes the rest of the file, as for files of bare sample
// data. Compile errors: 2 "Could not open file" with the path when the file cannot be opened or
// holds fewer bytes than it is to give, 25 "Cannot resolve wave format of file" with the path
// when the length is not positive (or the offset lies outside the file), 1 "Out of memory" when
// sample memory cannot hold the data. Nothing stays allocated after an error. With a `console`,
// errors 2 and 25 follow a line on it that says what is wrong with the file.
LoadedSample LoadSampleFile(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                            std::int64_t dataLength, Console* console = nullptr);

// Turns unsigned samples into signed ones in place by flipping their top bit: every byte for
// 8-bit samples, otherwise the high byte of every 16-bit little-endian word (length / 2 words).
void ConvertUnsignedToSigned(SampleMemory& memory, SampleHandle handle, std::uint32_t length,
                             unsigned bytesPerSample);

// The load of the `sample` built-in: LoadSampleFile, then the flip when the samples are stored
// unsigned.
LoadedSample LoadSample(SampleMemory& memory, const std::string& path, std::int64_t dataOffset,
                        std::int64_t dataLength, unsigned bytesPerSample, bool isUnsigned,
                        Console* console = nullptr);

}  // namespace kolt
