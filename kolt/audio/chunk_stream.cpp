/*
 * Walks the chunks of a file over one buffered stream. ReadChunkHeader leaves the stream at the
 * first content byte and records that position, so SkipChunk and ReadChunkData can seek from the
 * header alone, wherever the stream then stands. FindChunk alternates reading and skipping from
 * the current position onward.
 */
#include "kolt/audio/chunk_stream.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace kolt {

bool ChunkHeader::Is(const char (&wanted)[5]) const {
  return std::memcmp(id, wanted, 4) == 0;
}

ChunkStream::ChunkStream(const std::string& path, std::size_t bufferSize, bool bigEndian)
    : stream_(path, common::BufferedStream::Mode::Read, bufferSize), bigEndian_(bigEndian) {}

bool ChunkStream::ReadChunkHeader(ChunkHeader& header) {
  if (!stream_.Ok()) return false;
  const std::uint64_t fileSize = stream_.Size();
  if (stream_.Position() == fileSize) return false;
  std::uint8_t bytes[8];
  stream_.Read(bytes, sizeof bytes);
  std::memcpy(header.id, bytes, 4);
  const std::uint32_t size =
      bigEndian_ ? common::LoadBigEndian32(bytes + 4) : common::LoadLittleEndian32(bytes + 4);
  header.size = size;
  header.dataPos = stream_.Position();
  if (!stream_.Ok()) return false;
  // Comparing with the difference avoids a sum that could wrap: in a 100-byte file with contents
  // at 20, size 80 passes and 81 fails.
  return header.dataPos <= fileSize && fileSize - header.dataPos >= size;
}

bool ChunkStream::SkipChunk(const ChunkHeader& header) {
  stream_.Seek(header.dataPos + header.size);
  return stream_.Ok();
}

bool ChunkStream::FindChunk(ChunkHeader& header) {
  for (;;) {
    ChunkHeader next;
    if (!ReadChunkHeader(next)) return false;
    if (std::memcmp(next.id, header.id, 4) == 0) {
      header = next;
      return true;
    }
    if (!SkipChunk(next)) return false;
  }
}

bool ChunkStream::ReadChunkData(std::size_t maximumLength, void* buffer,
                                const ChunkHeader& header) {
  std::memset(buffer, 0, maximumLength);
  stream_.Seek(header.dataPos);
  stream_.Read(buffer, std::min<std::size_t>(header.size, maximumLength));
  // Taken before the skip, so the result tells of the read alone.
  const bool ok = stream_.Ok();
  SkipChunk(header);
  return ok;
}

}  // namespace kolt
