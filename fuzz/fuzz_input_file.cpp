#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_program.h"
#include "fuzz_support.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"

namespace {

constexpr std::size_t kLargestInput = 1 << 16;
constexpr double kRates[] = {22050.0, 11025.0, 8000.0, 44100.0};
constexpr std::int32_t kBlockLengths[] = {16, 64, 100, 256};
constexpr int kBlocks = 20;
// The input device's ring: what it reads reaches the output this many blocks later.
constexpr int kRingBlocks = 8;
constexpr std::size_t kWaveHeaderBytes = 44;

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

struct DeviceFormat {
  double rate;
  int bytesPerSample;
  int channels;
};

// The format the render platform reads the file in, when its header gives one a device can
// take and a program can name: a number of the source lies below 65536.
bool DeviceFormatOf(const kolt::SoundFileInfo& info, DeviceFormat& format) {
  if (info.bytesPerSample < 1 || info.bytesPerSample > 2 || info.channels < 1 ||
      info.channels > 2 || info.rate != std::floor(info.rate) || info.rate < 1.0 ||
      info.rate >= 65536.0) {
    return false;
  }
  format = {info.rate, info.bytesPerSample, info.channels};
  return true;
}

// The recording holds the file's data from its start, 8-bit samples flipped to signed, then
// the silence that follows the data, in whole buffers of several blocks.
void CheckRecording(const std::string& take, const std::string& file,
                    const kolt::SoundFileInfo& info, const DeviceFormat& format,
                    std::size_t blockBytes) {
  const std::size_t frameBytes = static_cast<std::size_t>(format.bytesPerSample) * format.channels;
  const std::size_t dataBytes = static_cast<std::size_t>(info.dataLength) / frameBytes * frameBytes;
  Check(take.size() % blockBytes == 0 && take.size() >= 2 * blockBytes,
        "the recording holds several whole buffers");
  Check(take.size() <= kBlocks * blockBytes, "no more is recorded than the run took");
  const std::uint8_t flip = format.bytesPerSample == 1 ? 0x80 : 0x00;
  for (std::size_t i = 0; i < take.size(); ++i) {
    const std::uint8_t expected =
        i < dataBytes ? static_cast<std::uint8_t>(file[info.dataOffset + i] ^ flip) : 0;
    Check(static_cast<std::uint8_t>(take[i]) == expected, "the recording is the file's data");
  }
}

// The device played the input a ring later, unchanged, after silence; after the data, silence.
void CheckRendering(const std::string& render, const std::string& file,
                    const kolt::SoundFileInfo& info, const DeviceFormat& format,
                    std::size_t blockBytes) {
  Check(render.size() == kWaveHeaderBytes + kBlocks * blockBytes, "every block is rendered");
  const std::size_t frameBytes = static_cast<std::size_t>(format.bytesPerSample) * format.channels;
  const std::size_t dataBytes = static_cast<std::size_t>(info.dataLength) / frameBytes * frameBytes;
  const std::size_t delay = kRingBlocks * blockBytes;
  const std::uint8_t silence = format.bytesPerSample == 1 ? 0x80 : 0x00;
  for (std::size_t i = 0; i + kWaveHeaderBytes < render.size(); ++i) {
    std::uint8_t expected = silence;
    if (i >= delay && i - delay < dataBytes) {
      expected = static_cast<std::uint8_t>(file[info.dataOffset + i - delay]);
    }
    Check(static_cast<std::uint8_t>(render[kWaveHeaderBytes + i]) == expected,
          "the input plays through unchanged a ring later");
  }
}

}  // namespace

// The first byte chooses the program, the rest is the --input file of a rendering run whose
// input device records what it reads and plays it through to the output device. Bit 0: the
// devices take the format of the file's header where a device can; bits 1-2 the rate, bit 3
// two bytes per sample, bit 4 two channels otherwise; bits 5-6 the block length; bit 7 the
// interpreter first. Both backends run the program and must write the same bytes; a file in
// the devices' format must be read from its data, one that is not must be refused.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kLargestInput) return 0;
  const std::uint8_t choice = data[0];
  const std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string inputPath = fuzz_support::ScratchFile("input.wav");
  fuzz_program::WriteAll(inputPath, file.data(), file.size());

  kolt::SoundFileInfo info;
  const bool header = kolt::ReadSoundFileHeader(inputPath, info);
  DeviceFormat format{kRates[(choice >> 1) & 3], choice & 8 ? 2 : 1, choice & 16 ? 2 : 1};
  DeviceFormat fileFormat{};
  const bool readable = header && DeviceFormatOf(info, fileFormat);
  if ((choice & 1) && readable) format = fileFormat;
  const bool sameFormat = readable && fileFormat.rate == format.rate &&
                          fileFormat.bytesPerSample == format.bytesPerSample &&
                          fileFormat.channels == format.channels;

  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.0f", format.rate);
  const std::string arguments = std::string(rateText) + ", " +
                                std::to_string(format.bytesPerSample) + ", " +
                                std::to_string(format.channels);
  const std::string source = "{ x = indevice(1, " + arguments + ", \"take.raw\");\n" +
                             "  outdevice(1, " + arguments + ", x[1]" +
                             (format.channels == 2 ? ", x[2]" : "") + ") }\n";
  const std::string sourcePath = fuzz_support::ScratchFile("main.qno");
  fuzz_program::WriteAll(sourcePath, source.data(), source.size());

  kolt::RunSettings settings;
  settings.BlockLength = kBlockLengths[(choice >> 5) & 3];
  // Half a frame short of the last block, so that the run ends after exactly kBlocks.
  settings.StopSeconds = (kBlocks * static_cast<double>(settings.BlockLength) - 0.5) / format.rate;
  settings.Interpret = (choice & 0x80) != 0;
  const fuzz_program::Outcome first = fuzz_program::RunProgram(sourcePath, settings, inputPath);
  settings.Interpret = !settings.Interpret;
  const fuzz_program::Outcome second = fuzz_program::RunProgram(sourcePath, settings, inputPath);
  Check(first.preprocessed && second.preprocessed, "the program preprocesses");
  Check(first.compiled == second.compiled && first.compileError == second.compileError,
        "both backends compile alike");
  Check(first.status == second.status, "both backends end alike");
  Check(first.files == second.files, "both backends write the same bytes");

  if (!sameFormat) {
    Check(!first.compiled && first.compileError == kolt::kErrorOpeningDevice,
          "an input file that is not in the device's format is refused");
    return 0;
  }
  Check(first.compiled && first.status == 0, "an input file in the device's format is read");
  const std::size_t blockBytes =
      static_cast<std::size_t>(settings.BlockLength) * format.bytesPerSample * format.channels;
  const std::string* take = first.File("take.raw");
  const std::string* render = first.File("render.wav");
  Check(take != nullptr && render != nullptr, "the recording and the rendering are made");
  CheckRecording(*take, file, info, format, blockBytes);
  CheckRendering(*render, file, info, format, blockBytes);
  return 0;
}
