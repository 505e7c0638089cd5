#include "kolt/audio/chunk_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/byte_order.h"

namespace kolt {

namespace {

constexpr std::uint64_t kLargestPosition = std::numeric_limits<std::int32_t>::max();

}  // namespace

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
  header.size = static_cast<std::int32_t>(size);
  const std::uint64_t dataPos = stream_.Position();
  // Positions and sizes are 32-bit signed; a chunk beyond that range cannot be described.
  if (!stream_.Ok() || dataPos > kLargestPosition || size > kLargestPosition) return false;
  header.dataPos = static_cast<std::int32_t>(dataPos);
  return dataPos <= fileSize && fileSize - dataPos >= size;
}

bool ChunkStream::SkipChunk(const ChunkHeader& header) {
  if (header.dataPos < 0 || header.size < 0) return false;
  stream_.Seek(static_cast<std::uint64_t>(header.dataPos) +
               static_cast<std::uint64_t>(header.size));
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
  if (header.dataPos < 0 || header.size < 0) return false;
  stream_.Seek(static_cast<std::uint64_t>(header.dataPos));
  stream_.Read(buffer, std::min(static_cast<std::size_t>(header.size), maximumLength));
  const bool ok = stream_.Ok();
  SkipChunk(header);
  return ok;
}

}  // namespace kolt
