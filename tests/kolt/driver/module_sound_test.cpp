#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "scratch_dir.h"
#include "tests/tanvex/module_builder.h"

namespace {

using tanvex_test::ModuleBuilder;
using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::ScratchDir;

const std::string kWrapper = KOLT_SOURCE_DIR "/examples/module_wrapper.qno";

// A one-pattern module whose instrument 1 (`sample`, signed 8-bit, an even count of bytes,
// looping from `loopStart` for `loopLength` words) plays C-2 at full volume on `channels` MOD
// channels at once from the first row.
std::string Module(const std::string& sample, int loopStart, int loopLength, int channels) {
  ModuleBuilder builder;
  builder.Instrument(1, "", static_cast<std::uint16_t>(sample.size() / 2), 64,
                     static_cast<std::uint16_t>(loopStart), static_cast<std::uint16_t>(loopLength));
  for (int channel = 0; channel < channels; ++channel) builder.Cell(0, 0, channel, 428, 1);
  std::string bytes = builder.Bytes();
  bytes.replace(bytes.size() - sample.size(), sample.size(), sample);
  return bytes;
}

// The samples (both channels) that the wrapper writes for `module`, with extra KOLT arguments.
std::vector<std::int16_t> Render(const std::string& module,
                                 const std::vector<std::string>& arguments = {}) {
  ScratchDir dir;
  dir.Write("tune.mod", module);
  const ProcessResult converted = RunProcess(TANVEX_EXECUTABLE, {"-s", "tune.mod"}, dir.Path());
  EXPECT_EQ(converted.status, 0) << converted.err;
  std::filesystem::copy_file(dir.Path() / "tune.QNO", dir.Path() / "song.qno");
  std::vector<std::string> all = {"--seconds=1"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back(kWrapper);
  const ProcessResult run = RunProcess(KOLT_EXECUTABLE, all, dir.Path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string bytes = testing_support::ReadWholeFile(dir.File("module.wav"));
  std::vector<std::int16_t> samples;
  for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
    samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[at]) |
                                                static_cast<unsigned char>(bytes[at + 1]) << 8));
  }
  return samples;
}

TEST(ModuleSound, ALoopThatEndsEarlyNeverPlaysThePartBehindIt) {
  // 16 bytes of attack, a loop of 32 bytes at a low level, then 80 loud bytes behind the loop.
  const std::string sample =
      std::string(16, '\x28') + std::string(32, '\x10') + std::string(80, '\x7F');
  const std::vector<std::int16_t> samples = Render(Module(sample, 8, 16, 1));
  ASSERT_GT(samples.size(), 40000u);
  // A voice at full volume, at the wrapper's level 0.25, gives the loop's 16 × 256 as about
  // 1000; the bytes behind the loop would give about 8000.
  const auto [low, high] = std::minmax_element(samples.begin() + 8192, samples.end());
  EXPECT_GT(*low, 900);
  EXPECT_LT(*high, 1100);
}

// C-2 plays a module's sample at 8000 frames a second, so a loop of one sawtooth period of 16
// bytes sounds at 500 Hz. A loop one frame short (15 frames) sounded at 533 Hz, and a base note
// read as 130 instead of 130.8128 raised that to 537 Hz.
TEST(ModuleSound, AShortLoopPlaysAtThePitchOfItsLength) {
  std::string sample(16, '\0');
  for (int i = 0; i < 16; ++i) sample += static_cast<char>(-64 + 8 * i);
  const std::vector<std::int16_t> samples = Render(Module(sample, 8, 8, 1));
  ASSERT_GT(samples.size(), 40000u);
  // Rising zero crossings of the left channel over half a second, after the attack.
  const std::size_t first = 2 * 2048, frames = 11025;
  int crossings = 0;
  for (std::size_t frame = 1; frame < frames; ++frame) {
    const std::int16_t before = samples[first + 2 * (frame - 1)];
    const std::int16_t now = samples[first + 2 * frame];
    if (before < 0 && now >= 0) ++crossings;
  }
  const double hertz = crossings * 22050.0 / frames;
  EXPECT_NEAR(hertz, 500.0, 2.5);
}

TEST(ModuleSound, FourChannelsAtFullVolumeFitTheWrapper) {
  const std::string sample(128, '\x80');  // the lowest 8-bit value throughout, looped
  const struct {
    std::vector<std::string> arguments;
    bool clips;
  } cases[] = {{{}, false}, {{"-dLEVEL=0.5"}, true}};
  for (const auto& c : cases) {
    const std::vector<std::int16_t> samples = Render(Module(sample, 0, 64, 4), c.arguments);
    ASSERT_GT(samples.size(), 40000u);
    const std::int16_t lowest = *std::min_element(samples.begin(), samples.end());
    if (c.clips) {
      EXPECT_EQ(lowest, -32768) << "twice the level clips";
    } else {
      // Four voices at full volume come close to full scale without reaching it.
      EXPECT_GT(lowest, -32768);
      EXPECT_LT(lowest, -31000);
    }
  }
}

}  // namespace
