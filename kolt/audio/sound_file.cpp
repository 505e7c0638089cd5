#include "kolt/audio/sound_file.h"

#include <sys/stat.h>

#include <cstring>

#include "common/buffered_stream.h"
#include "common/byte_order.h"
#include "kolt/audio/chunk_stream.h"

namespace kolt {

namespace {

constexpr std::size_t kSoundFileBuffer = 2048;
constexpr char kVoiceSignature[] = "Creative Voice File\x1A";
constexpr std::size_t kVoiceSignatureLength = 20;
constexpr std::uint8_t kVoiceSoundBlock = 1;
constexpr std::uint8_t kVoiceCodecUnsigned8 = 0;

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The "fmt " record as far as it is used: the first 16 bytes of the chunk.
struct WaveFormat {
  std::uint16_t channels;
  std::uint32_t samplesPerSecond;
  std::uint16_t blockAlign;
};

bool ReadRiffWave(const std::string& path, SoundFileInfo& info) {
  ChunkStream chunks(path, kSoundFileBuffer, false);
  ChunkHeader riff;
  if (!chunks.Ok() || !chunks.ReadChunkHeader(riff) || !riff.Is("RIFF")) return false;
  char form[4];
  chunks.Stream().Read(form, sizeof form);
  if (!chunks.Ok() || std::memcmp(form, "WAVE", 4) != 0) return false;

  ChunkHeader format;
  std::memcpy(format.id, "fmt ", 4);
  std::uint8_t record[16];
  if (!chunks.FindChunk(format) || !chunks.ReadChunkData(sizeof record, record, format)) {
    return false;
  }
  const WaveFormat wave{common::LoadLittleEndian16(record + 2),
                        common::LoadLittleEndian32(record + 4),
                        common::LoadLittleEndian16(record + 12)};
  // Without channels, or with a block narrower than one byte per channel, there is no frame.
  if (wave.channels == 0 || wave.blockAlign < wave.channels) return false;

  ChunkHeader data;
  std::memcpy(data.id, "data", 4);
  if (!chunks.FindChunk(data)) return false;

  info.rate = wave.samplesPerSecond;
  info.bytesPerSample = static_cast<std::uint16_t>(wave.blockAlign / wave.channels);
  info.channels = wave.channels;
  info.isUnsigned = info.bytesPerSample < 2;
  info.dataOffset = data.dataPos;
  info.dataLength = data.size;
  return true;
}

bool ReadCreativeVoice(const std::string& path, SoundFileInfo& info) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, kSoundFileBuffer);
  std::uint8_t head[kVoiceSignatureLength + 2];
  stream.Read(head, sizeof head);
  if (!stream.Ok() || std::memcmp(head, kVoiceSignature, kVoiceSignatureLength) != 0) {
    return false;
  }
  const std::uint16_t blockPosition = common::LoadLittleEndian16(head + kVoiceSignatureLength);
  stream.Seek(blockPosition);
  std::uint8_t block[6];  // type, 24-bit length, time constant, codec
  stream.Read(block, sizeof block);
  if (!stream.Ok() || block[0] != kVoiceSoundBlock || block[5] != kVoiceCodecUnsigned8) {
    return false;
  }
  const std::uint32_t blockLength = common::LoadLittleEndian(block + 1, 3);
  // The length counts the time-constant and codec bytes; the samples must lie in the file.
  const std::uint64_t dataOffset = blockPosition + sizeof block;
  if (blockLength < 2 || dataOffset + (blockLength - 2) > stream.Size()) return false;

  info.rate = 1000000 / (256 - block[4]);
  info.bytesPerSample = 1;
  info.channels = 1;
  info.isUnsigned = true;
  info.dataOffset = static_cast<std::int32_t>(dataOffset);
  info.dataLength = static_cast<std::int32_t>(blockLength - 2);
  return true;
}

}  // namespace

bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info) {
  if (!IsRegularFile(path)) return false;
  SoundFileInfo found = info;
  if (!ReadRiffWave(path, found) && !ReadCreativeVoice(path, found)) return false;
  info = found;
  return true;
}

}  // namespace kolt
