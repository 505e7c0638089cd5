/*
 * Runs the wave devices on the render platform, where output goes to a WAV file and input comes
 * from one. The first test compares the bytes handed over with the file's data section. The second
 * feeds a known file through the input while output blocks are handed over, and checks both the
 * recording and the agreement of the two positions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "device_test_support.h"
#include "kolt/audio/clock_sync.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/sound_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using testing_support::Bytes;
using testing_support::Pattern;

constexpr int kRate = 22050;

// Google Test builds a new fixture for each test, so the out.wav of one test cannot meet that of
// the other.
class WaveDevicesOnRenderTest : public testing::Test {
 protected:
  testing_support::ScratchDir scratch;
};

TEST_F(WaveDevicesOnRenderTest, EveryBlockHandedOverIsInTheFileAsStored) {
  constexpr std::int32_t kBlock = 100;
  auto platform = std::make_unique<kolt::RenderPlatform>(
      scratch.File("out.wav"), "", std::vector<kolt::AudioDeviceInfo>{{"default", ""}},
      std::vector<kolt::AudioDeviceInfo>{});
  Bytes stored;
  {
    // The lists hold a reference to the platform, so this scope must end before platform.reset().
    // The file is read after both are gone.
    kolt::DeviceLists lists(*platform);
    kolt::WaveOutDevice& output = *lists.OutputDevice(1);
    ASSERT_TRUE(output.Open(kBlock, kRate, 1, 0)) << output.FailureText();
    ASSERT_TRUE(output.Start(-1));
    // More blocks than the ring holds: rendering never waits.
    for (int block = 0; block < 11; ++block) {
      ASSERT_TRUE(output.IsBufferDone()) << block;
      // Seeds run from 0 to 130 in steps of 13, so a swapped or repeated block shows up in the
      // comparison.
      const Bytes bytes = Pattern(kBlock, static_cast<std::uint8_t>(block * 13));
      std::memcpy(output.RingBase() + output.CurrentOffset(), bytes.data(), bytes.size());
      stored.insert(stored.end(), bytes.begin(), bytes.end());
      ASSERT_TRUE(output.Process()) << output.FailureText();
    }
    EXPECT_TRUE(output.PlayOut());
    // With one byte per frame the lag of 4096 bytes is 4096 frames, more than the 1100 played, so
    // the position is negative: -2996 / 22050 = -0.136 s.
    EXPECT_NEAR(output.GetPosition(), (11.0 * kBlock - 4096) / kRate, 1e-6);
  }
  platform.reset();
  const std::string path = scratch.File("out.wav");
  kolt::SoundFileInfo info;
  ASSERT_TRUE(kolt::ReadSoundFileHeader(path, info));
  EXPECT_EQ(info.bytesPerSample, 1);
  EXPECT_TRUE(info.isUnsigned);
  const Bytes file = testing_support::ReadBytes(path);
  ASSERT_EQ(static_cast<std::size_t>(info.dataLength), stored.size());
  EXPECT_EQ(Bytes(file.begin() + info.dataOffset, file.begin() + info.dataOffset + info.dataLength),
            stored);
}

TEST_F(WaveDevicesOnRenderTest, InputFollowsTheOutputAndWithoutLagTheClocksAgree) {
  constexpr std::int32_t kBlock = 256;
  constexpr int kBlocks = 20;
  const std::string inputPath = scratch.File("in.wav");
  kolt::SoundFormat format;
  format.rate = kRate;
  // 5126 bytes, or 2563 frames of 16-bit mono: the file ends three frames into the eleventh block,
  // so one block mixes file data with silence.
  const Bytes source = Pattern(10 * kBlock * 2 + 6, 0x31);  // ten and a bit blocks
  {
    auto writer = kolt::CreateWaveFileWriter(inputPath, format);
    writer->Write(source.data(), source.size());
    writer->Close();
    ASSERT_TRUE(writer->Ok());
  }
  kolt::RenderPlatform platform(scratch.File("out.wav"), inputPath, {{"default", ""}},
                                {{"default", ""}});
  kolt::DeviceLists lists(platform);
  kolt::WaveOutDevice& output = *lists.OutputDevice(1);
  kolt::WaveInDevice& input = *lists.InputDevice(1);
  // Without this the output position would trail by 2048 frames and could not match the input's,
  // which has no lag.
  output.SetPositionLag(0);
  ASSERT_TRUE(output.Open(kBlock, kRate, 2, 0)) << output.FailureText();
  ASSERT_TRUE(input.Open(kBlock, kRate, 2, 0)) << input.FailureText();
  testing_support::MemoryWriter recording;
  ASSERT_TRUE(input.Attach(&recording));

  ASSERT_TRUE(output.Start(-1));
  int corrections = 0;
  for (int block = 0; block < kBlocks; ++block) {
    // Empties what the input has ready before the next output block is handed over; the same loop
    // after the last block collects the remainder.
    while (input.Process()) {
    }
    ASSERT_TRUE(output.Process());
    if (block == 0) {
      ASSERT_TRUE(input.Start(-1)) << input.FailureText();
    }
    corrections += kolt::SyncClocks(input, output, kRate, {});
    EXPECT_NEAR(input.GetPosition(), output.GetPosition(), 1e-6) << block;
  }
  EXPECT_EQ(corrections, 0);
  while (input.Process()) {
  }
  Bytes expected(source.begin(), source.begin() + 10 * kBlock * 2 + 6);
  // 20 blocks make 10240 bytes, so 5114 zero bytes follow the 5126 taken from the file.
  expected.resize(kBlocks * kBlock * 2, 0);  // silence after the file's end
  EXPECT_EQ(recording.data, expected);
}

}  // namespace
