/*
 * Recognises RIFF WAVE and Creative Voice files and works out where their samples lie and in what
 * layout. ReadSoundFileHeader first turns away paths that cannot be read, then tries ReadRiffWave
 * and, only when that answers OtherKind, ReadCreativeVoice. A Broken result ends the search, so
 * the reader's own problem text reaches the caller. The readers fill a copy of the caller's info,
 * which is copied back only on Recognised. UnplayableFormatText is a separate test for files
 * already recognised.
 */
#include "kolt/audio/sound_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/buffered_stream.h"
#include "common/byte_order.h"
#include "common/printable_text.h"
#include "kolt/audio/chunk_stream.h"

namespace kolt {

namespace {

constexpr std::size_t kSoundFileBuffer = 2048;
constexpr char kVoiceSignature[] = "Creative Voice File\x1A";
// 19 characters of text and the 0x1A byte; the closing zero of the literal is not compared.
constexpr std::size_t kVoiceSignatureLength = 20;
constexpr std::uint8_t kVoiceSoundBlock = 1;
constexpr std::uint8_t kVoiceCodecUnsigned8 = 0;

// The "fmt " record as far as it is used: the first 16 bytes of the chunk.
struct WaveFormat {
  std::uint16_t channels;
  std::uint32_t samplesPerSecond;
  std::uint16_t blockAlign;
};

// What a reader found: the file is of its kind and recognised, of its kind but unusable (the
// problem says why), or of another kind.
enum class Reading { Recognised, Broken, OtherKind };

// `what` continues the sentence after "is a WAV file", so it starts in lower case and has no full
// stop.
std::string WaveProblem(const std::string& path, const std::string& what) {
  return common::QuotedName(path) + " is a WAV file " + what;
}

// Fills `info` only after the last check, once both the format and the data chunk have been found.
Reading ReadRiffWave(const std::string& path, SoundFileInfo& info, std::string& problem) {
  ChunkStream chunks(path, kSoundFileBuffer, false);
  std::uint8_t start[12];
  const std::size_t got = chunks.Stream().ReadSome(start, sizeof start);
  // A file of 4 to 11 bytes that starts with "RIFF" passes this test and the next, and is then
  // reported as cut short instead of as another kind.
  if (!chunks.Ok() || got < 4 || std::memcmp(start, "RIFF", 4) != 0) return Reading::OtherKind;
  if (got == sizeof start && std::memcmp(start + 8, "WAVE", 4) != 0) return Reading::OtherKind;
  // The 12 bytes above were read raw; going back lets ReadChunkHeader read the same RIFF header as
  // a chunk.
  chunks.Stream().Seek(0);
  ChunkHeader riff;
  if (got < sizeof start || !chunks.ReadChunkHeader(riff)) {
    problem = WaveProblem(path, "cut short: its RIFF size reaches past the end of the file");
    return Reading::Broken;
  }
  // The first inner chunk follows the id, the size and the "WAVE" tag, 4 bytes each.
  chunks.Stream().Seek(sizeof start);

  ChunkHeader format;
  std::memcpy(format.id, "fmt ", 4);
  std::uint8_t record[16];
  if (!chunks.FindChunk(format) || !chunks.ReadChunkData(sizeof record, record, format)) {
    problem = WaveProblem(path, "without a whole \"fmt \" chunk");
    return Reading::Broken;
  }
  // The channel count is at byte 2, the rate at 4 and the block size at 12. The sample width is
  // derived from these, not read from the record.
  const WaveFormat wave{common::LoadLittleEndian16(record + 2),
                        common::LoadLittleEndian32(record + 4),
                        common::LoadLittleEndian16(record + 12)};
  // Without channels, or with a block narrower than one byte per channel, there is no frame.
  if (wave.channels == 0 || wave.blockAlign < wave.channels) {
    problem = WaveProblem(path, "whose \"fmt \" chunk gives " + std::to_string(wave.channels) +
                                    " channels in blocks of " + std::to_string(wave.blockAlign) +
                                    " bytes");
    return Reading::Broken;
  }

  ChunkHeader data;
  std::memcpy(data.id, "data", 4);
  if (!chunks.FindChunk(data)) {
    problem = WaveProblem(path, "without a whole \"data\" chunk after its \"fmt \" chunk");
    return Reading::Broken;
  }

  info.rate = wave.samplesPerSecond;
  // A block of 4 bytes with 2 channels gives 2-byte signed samples; a block of 1 byte with 1
  // channel gives 1-byte unsigned ones. The check above rules out a division by zero and a width
  // of 0.
  info.bytesPerSample = static_cast<std::uint16_t>(wave.blockAlign / wave.channels);
  info.channels = wave.channels;
  info.isUnsigned = info.bytesPerSample < 2;
  info.dataOffset = data.dataPos;
  info.dataLength = data.size;
  return Reading::Recognised;
}

// Looks at the first block only, which must be sound data in codec 0; `info` then describes that
// block's samples.
Reading ReadCreativeVoice(const std::string& path, SoundFileInfo& info, std::string& problem) {
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, kSoundFileBuffer);
  std::uint8_t head[kVoiceSignatureLength + 2];
  const std::size_t got = stream.ReadSome(head, sizeof head);
  // Too few bytes for the signature means another kind of file. A whole signature without the two
  // bytes after it means a VOC file cut short.
  if (got < kVoiceSignatureLength ||
      std::memcmp(head, kVoiceSignature, kVoiceSignatureLength) != 0) {
    return Reading::OtherKind;
  }
  const std::string name = common::QuotedName(path);
  const std::string cutShort = name + " is a VOC file cut short";
  if (got < sizeof head) {
    problem = cutShort;
    return Reading::Broken;
  }
  // The header itself says where the first block starts, so the position is taken from there and
  // not assumed.
  const std::uint16_t blockPosition = common::LoadLittleEndian16(head + kVoiceSignatureLength);
  stream.Seek(blockPosition);
  std::uint8_t block[6];  // type, 24-bit length, time constant, codec
  stream.Read(block, sizeof block);
  // A short read shows only in the stream's status, so this must come before any use of `block`.
  if (!stream.Ok()) {
    problem = cutShort;
    return Reading::Broken;
  }
  if (block[0] != kVoiceSoundBlock) {
    problem = name + " is a VOC file whose first block is not sound data (it is of type " +
              std::to_string(block[0]) + ")";
    return Reading::Broken;
  }
  if (block[5] != kVoiceCodecUnsigned8) {
    problem = name + " is a VOC file of codec " + std::to_string(block[5]) +
              "; only 8-bit unsigned samples (codec 0) can be read";
    return Reading::Broken;
  }
  const std::uint32_t blockLength = common::LoadLittleEndian(block + 1, 3);
  // The length counts the time-constant and codec bytes; the samples must lie in the file.
  const std::uint64_t dataOffset = blockPosition + sizeof block;
  // The test for less than 2 comes first because the unsigned subtraction would wrap. With a block
  // at 26 and a length of 1002, the samples start at 32 and number 1000, so the file must hold at
  // least 1032 bytes.
  if (blockLength < 2 || dataOffset + (blockLength - 2) > stream.Size()) {
    problem = blockLength < 2 ? name + " is a VOC file whose sound block is too short" : cutShort;
    return Reading::Broken;
  }

  // The time constant is one byte, so the divisor stays between 1 and 256. A value of 131 gives
  // 1000000 / 125 = 8000 samples per second; other results are rounded down.
  info.rate = 1000000 / (256 - block[4]);
  info.bytesPerSample = 1;
  info.channels = 1;
  info.isUnsigned = true;
  info.dataOffset = dataOffset;
  info.dataLength = blockLength - 2;
  return Reading::Recognised;
}

}  // namespace

bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info) {
  std::string problem;
  return ReadSoundFileHeader(path, info, problem);
}

bool ReadSoundFileHeader(const std::string& path, SoundFileInfo& info, std::string& problem) {
  problem.clear();
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    problem = common::QuotedName(path) + " cannot be read: " + std::strerror(errno);
    return false;
  }
  // stat follows symbolic links, so a link to a regular file passes. The test comes before any
  // open because opening a named pipe for reading can wait for a writer.
  if (!S_ISREG(status.st_mode)) {
    problem = common::QuotedName(path) + " is not a regular file";
    return false;
  }
  if (status.st_size == 0) {
    problem = common::QuotedName(path) + " is empty, not a WAV or VOC file";
    return false;
  }
  // A file that is there but cannot be opened must not be taken for one of another kind.
  {
    // ReadRiffWave answers OtherKind when its stream has failed, which would hide the system's
    // reason. The inner scope closes the probe before the readers open the file.
    const common::BufferedStream probe(path, common::BufferedStream::Mode::Read, 16);
    if (!probe.Ok()) {
      problem = common::QuotedName(path) + " cannot be read: " + std::strerror(probe.SystemError());
      return false;
    }
  }
  SoundFileInfo found = info;
  Reading reading = ReadRiffWave(path, found, problem);
  if (reading == Reading::OtherKind) reading = ReadCreativeVoice(path, found, problem);
  if (reading == Reading::OtherKind)
    problem = common::QuotedName(path) + " is not a WAV or VOC file";
  if (reading != Reading::Recognised) return false;
  info = found;
  return true;
}

// Names both width and channel count even if only one is out of range: 3-byte stereo gives "holds
// 3-byte samples in 2 channels". A width of 3 can come from a WAV block of 6 bytes with 2
// channels.
std::string UnplayableFormatText(const std::string& path, const SoundFileInfo& info) {
  const bool width = info.bytesPerSample == 1 || info.bytesPerSample == 2;
  const bool channels = info.channels == 1 || info.channels == 2;
  if (width && channels) return {};
  const std::string channelCount =
      std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels");
  return common::QuotedName(path) + " holds " + std::to_string(info.bytesPerSample) +
         "-byte samples in " + channelCount +
         "; only 1- or 2-byte samples in 1 or 2 channels can be played";
}

}  // namespace kolt
