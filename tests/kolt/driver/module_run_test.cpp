/*
 * Runs the real converter and the real player as child processes and judges them by the WAV file
 * they leave behind. Each test converts a fixture module in its own scratch directory, runs the
 * wrapper program with that directory as working directory, then decodes module.wav and checks its
 * length. Both tests are skipped when the fixtures are absent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

constexpr std::int64_t kBlockLength = 8192;

struct WaveData {
  int channels = 0;
  std::vector<std::int16_t> samples;
};

// The samples of a 16-bit PCM WAV file as KOLT writes it (a 44-byte header).
WaveData ReadWave16(const std::filesystem::path& path) {
  const std::string bytes = testing_support::ReadWholeFile(path.string());
  WaveData wave;
  // A file shorter than the header yields zero channels and no samples, which the callers' checks
  // then reject.
  if (bytes.size() < 44) return wave;
  wave.channels = static_cast<unsigned char>(bytes[22]);
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    const auto low = static_cast<unsigned char>(bytes[at]);
    const auto high = static_cast<unsigned char>(bytes[at + 1]);
    // The bytes are little-endian and go through unsigned char so that a low byte of 0x80 or more
    // does not sign-extend into the high one: 0x18, 0xFC gives 0xFC18, which is -1000.
    wave.samples.push_back(static_cast<std::int16_t>(low | high << 8));
  }
  return wave;
}

// Converts a fixture module with TANVEX in `dir` and names its source song.qno there, as the
// wrapper program expects.
void ConvertModule(const ScratchDir& dir, const std::string& fixture) {
  std::filesystem::copy_file(testing_support::FixturePath(fixture), dir.Path() / "tune.mod");
  const ProcessResult converted = RunProcess(TANVEX_EXECUTABLE, {"-s", "tune.mod"}, dir.Path());
  ASSERT_EQ(converted.status, 0) << converted.err;
  // copy_file refuses an existing target, so this helper can run only once per directory.
  std::filesystem::copy_file(dir.Path() / "tune.QNO", dir.Path() / "song.qno");
}

const std::string kWrapper = KOLT_SOURCE_DIR "/examples/module_wrapper.qno";

TEST(ModuleRun, AConvertedModuleSoundsAndEndsWithItsSong) {
  SKIP_WITHOUT_FIXTURES();
  ScratchDir dir;
  ConvertModule(dir, "mod/libxmp-testdata--pennylane.mod");
  const ProcessResult run =
      RunProcess(KOLT_EXECUTABLE, {"-i" + dir.Path().string(), kWrapper}, dir.Path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Reading midi file "), std::string::npos) << run.out;

  const WaveData wave = ReadWave16(dir.Path() / "module.wav");
  ASSERT_EQ(wave.channels, 2);
  // Samples are interleaved, so two of them make one stereo frame.
  const std::int64_t frames = static_cast<std::int64_t>(wave.samples.size()) / 2;
  EXPECT_EQ(frames % kBlockLength, 0) << "the run ends at a block boundary";
  EXPECT_GT(frames, 2 * 22050) << "the song plays on two seconds past its last event";
  std::int64_t loud = 0;
  for (std::int16_t sample : wave.samples) loud += sample > 1000 || sample < -1000;
  EXPECT_GT(loud, static_cast<std::int64_t>(wave.samples.size()) / 10) << "the module sounds";
}

TEST(ModuleRun, SecondsEndTheSongEarlier) {
  SKIP_WITHOUT_FIXTURES();
  ScratchDir dir;
  ConvertModule(dir, "mod/libxmp-testdata--pennylane.mod");
  const ProcessResult run = RunProcess(
      KOLT_EXECUTABLE, {"--seconds=1", "-i" + dir.Path().string(), kWrapper}, dir.Path().string());
  ASSERT_EQ(run.status, 0) << run.err;
  const WaveData wave = ReadWave16(dir.Path() / "module.wav");
  // One second is 22050 frames, or 2.69 blocks of 8192; the run finishes the block it is in,
  // giving 3 blocks, 24576 frames.
  EXPECT_EQ(static_cast<std::int64_t>(wave.samples.size()) / 2, 3 * kBlockLength);
}

}  // namespace
