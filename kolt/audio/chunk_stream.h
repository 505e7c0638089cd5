#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/buffered_stream.h"

namespace kolt {

// The 8-byte header of a chunk: four identifier bytes and a size, little-endian in RIFF files,
// big-endian in MIDI files.
struct ChunkHeader {
  char id[4] = {0, 0, 0, 0};
  std::uint32_t size = 0;     // unsigned: a RIFF chunk may hold up to 4 GiB - 1
  std::uint64_t dataPos = 0;  // file position of the first content byte

  bool Is(const char (&wanted)[5]) const;
};

// A buffered read-only stream of chunks.
class ChunkStream {
 public:
  ChunkStream(const std::string& path, std::size_t bufferSize, bool bigEndian);

  common::BufferedStream& Stream() { return stream_; }
  bool Ok() const { return stream_.Ok(); }
  bool BigEndian() const { return bigEndian_; }

  // Reads the next header; false at the end of the file, on a failure, or when the declared
  // size does not fit in what remains of the file.
  bool ReadChunkHeader(ChunkHeader& header);
  // Moves to the byte after the declared contents (no pad byte is added).
  bool SkipChunk(const ChunkHeader& header);
  // Searches forward for a chunk whose identifier equals header.id; fills `header` on success.
  bool FindChunk(ChunkHeader& header);
  // Reads min(size, maximumLength) content bytes into `buffer` (zero-filled to maximumLength),
  // then skips the rest of the chunk. True when the read succeeded.
  bool ReadChunkData(std::size_t maximumLength, void* buffer, const ChunkHeader& header);

 private:
  common::BufferedStream stream_;
  bool bigEndian_;
};

}  // namespace kolt
