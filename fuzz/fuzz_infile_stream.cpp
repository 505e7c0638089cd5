#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_program.h"
#include "fuzz_support.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/run_settings.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 16;
constexpr double kSampleRate = 22050.0;
constexpr std::int32_t kBlockLengths[] = {1, 17, 64, 256};
constexpr float kStartTimes[] = {0.0f, 0.002f, 0.01f, 1.0f};
// Rates a program can write: its constants stay below 65536.
constexpr double kFileRates[] = {22050.0, 8000.0, 48000.0, 0.75};

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

std::int32_t Sample16(const std::string& bytes, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                   static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// The sound file as infile takes it: where its samples lie and how they are laid out.
struct Layout {
  double rate = 0.0;
  int bytesPerSample = 0;
  int channels = 0;
  bool isUnsigned = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Output sample k of channel c is file frame k - 1 of the frames after the skipped ones, read
// across the block boundaries without a gap: the first sample is the silence before the file.
// The block that starts with the data all read is the constant 0, so the last frame is not
// heard when the data ends with a block.
void CheckStreamedSamples(const std::string& output, const std::string& file, const Layout& layout,
                          std::int32_t blockLength, std::int64_t skipped, int outputChannels) {
  const int frameBytes = layout.bytesPerSample * layout.channels;
  const auto frames = static_cast<std::int64_t>((layout.end - layout.start) / frameBytes);
  const std::int64_t first = std::min(skipped, frames);
  const std::int64_t left = frames - first;
  const std::int64_t silentFrom = (left + blockLength - 1) / blockLength * blockLength;
  const auto outputFrames = static_cast<std::int64_t>(output.size()) / (2 * outputChannels);
  for (std::int64_t k = 0; k < outputFrames; ++k) {
    for (int c = 0; c < outputChannels; ++c) {
      std::int32_t expected = 0;
      if (k >= 1 && k - 1 < left && k < silentFrom) {
        const std::uint64_t at = layout.start +
                                 static_cast<std::uint64_t>(first + k - 1) * frameBytes +
                                 static_cast<std::uint64_t>(c) * layout.bytesPerSample;
        if (layout.bytesPerSample == 2) {
          expected = Sample16(file, at);
        } else {
          const auto byte = static_cast<std::uint8_t>(file[at] ^ (layout.isUnsigned ? 0x80 : 0));
          expected = static_cast<std::int8_t>(byte) * 256;
        }
      }
      Check(Sample16(output, static_cast<std::size_t>(k * outputChannels + c) * 2) == expected,
            "the output plays the file's frames in order across blocks");
    }
  }
}

}  // namespace

// The first two bytes choose the program, the rest is the sound file it streams with infile.
// Byte 0: bits 0-1 how infile names the format (the header's; a rate; rate, bytes and
// channels), bits 2-3 that rate, bit 4 two bytes per sample, bit 5 two channels, bit 6 both
// channels played, bit 7 a 16-bit output. Byte 1: bits 0-1 the block length, bits 2-3 the start
// time, bits 4-6 how many blocks run, bit 7 the interpreter first. Both backends run the
// program and must write the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > kLargestInput) return 0;
  const std::uint8_t program = data[0];
  const std::uint8_t run = data[1];
  const std::string file(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string soundPath = fuzz_support::ScratchFile("in.snd");
  fuzz_program::WriteAll(soundPath, file.data(), file.size());

  const int form = program & 3;
  const double rate = kFileRates[(program >> 2) & 3];
  const int bytesPerSample = program & 0x10 ? 2 : 1;
  const int channels = program & 0x20 ? 2 : 1;
  const int outputChannels = program & 0x40 ? 2 : 1;
  const int outputBytes = program & 0x80 ? 2 : 1;

  Layout layout;
  kolt::SoundFileInfo info;
  const bool header = kolt::ReadSoundFileHeader(soundPath, info);
  if (form < 2) {
    if (!header) return 0;
    layout = {
        form == 1 ? rate : info.rate,
        info.bytesPerSample,
        info.channels,
        info.isUnsigned,
        static_cast<std::uint64_t>(info.dataOffset),
        static_cast<std::uint64_t>(info.dataOffset) + static_cast<std::uint64_t>(info.dataLength)};
    if (info.dataLength == 0) layout.end = file.size();
  } else {
    layout = {rate,
              bytesPerSample,
              channels,
              false,
              header ? static_cast<std::uint64_t>(info.dataOffset) : 0,
              file.size()};
    if (header && info.dataLength > 0) {
      layout.end =
          static_cast<std::uint64_t>(info.dataOffset) + static_cast<std::uint64_t>(info.dataLength);
    }
  }

  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.2f", rate);
  std::string call = "infile(\"in.snd\"";
  if (form >= 1) call += std::string(", ") + rateText;
  if (form >= 2) call += ", " + std::to_string(bytesPerSample) + ", " + std::to_string(channels);
  call += ")";
  std::string source = "{ i = " + call + "; outfile(\"out.raw\", 22050, " +
                       std::to_string(outputBytes) + ", " + std::to_string(outputChannels) +
                       ", i[1]" + (outputChannels == 2 ? ", i[2]" : "") + ") }\n";
  const std::string sourcePath = fuzz_support::ScratchFile("main.qno");
  fuzz_program::WriteAll(sourcePath, source.data(), source.size());

  kolt::RunSettings settings;
  settings.IncludePath = fuzz_support::ScratchFolder().string();
  settings.SamplePath = settings.IncludePath;
  settings.BlockLength = kBlockLengths[run & 3];
  settings.StartTime = kStartTimes[(run >> 2) & 3];
  const int blocks = 2 + 4 * ((run >> 4) & 7);
  // Half a sample short of the last block, so that the run ends after exactly `blocks`.
  settings.StopSeconds = (blocks * static_cast<double>(settings.BlockLength) - 0.5) / kSampleRate;

  settings.Interpret = (run & 0x80) != 0;
  const fuzz_program::Outcome first = fuzz_program::RunProgram(sourcePath, settings);
  settings.Interpret = !settings.Interpret;
  const fuzz_program::Outcome second = fuzz_program::RunProgram(sourcePath, settings);
  Check(first.preprocessed && second.preprocessed, "the program preprocesses");
  Check(first.compiled == second.compiled && first.compileError == second.compileError,
        "both backends compile alike");
  Check(first.status == second.status, "both backends end alike");
  Check(first.files == second.files, "both backends write the same bytes");
  if (!first.compiled || first.status != 0) return 0;

  const std::string* output = first.File("out.raw");
  Check(output != nullptr, "the output file is made");
  Check(output->size() ==
            static_cast<std::size_t>(blocks) * settings.BlockLength * outputBytes * outputChannels,
        "the run writes every block it runs");
  if (outputBytes == 2 && layout.rate == kSampleRate && layout.channels >= outputChannels) {
    const double skipped = std::nearbyint(kSampleRate * settings.StartTime);
    CheckStreamedSamples(*output, file, layout, settings.BlockLength,
                         static_cast<std::int64_t>(skipped), outputChannels);
  }
  return 0;
}
