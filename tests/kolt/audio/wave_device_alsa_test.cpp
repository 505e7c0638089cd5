/*
 * Plays and records on ALSA's null device from a single loop. Each pass waits for a free output
 * buffer, draining input meanwhile, then fills the buffer and hands it over. The take goes to a
 * raw file that is read back once the devices and the file are closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "device_test_support.h"
#include "kolt/audio/alsa_platform.h"
#include "kolt/audio/device_lists.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A short run of the execution loop's device steps on ALSA's "null" device, which the layer
// paces at the device's rate: no sound card is needed.
TEST(WaveDevicesOnAlsaNull, ABlockLoopPlaysRecordsAndPlaysOutWithoutFailing) {
  constexpr int kRate = 48000;
  constexpr std::int32_t kBlock = 64;  // 1.3 ms
  constexpr int kBlocks = 60;
  testing_support::ScratchDir scratch;
  kolt::AlsaPlatform platform({{"null", ""}}, {{"null", ""}});
  kolt::DeviceLists lists(platform);
  kolt::WaveOutDevice& output = *lists.OutputDevice(1);
  kolt::WaveInDevice& input = *lists.InputDevice(1);
  ASSERT_TRUE(output.Open(kBlock, kRate, 2, 1)) << output.FailureText();
  ASSERT_TRUE(input.Open(kBlock, kRate, 2, 0)) << input.FailureText();
  const std::string recordingPath = scratch.File("take.raw");
  auto recording = input.CreateRecordingFile(recordingPath);
  ASSERT_TRUE(input.Attach(recording.get()));

  ASSERT_TRUE(output.Start(-1));
  for (int block = 0; block < kBlocks; ++block) {
    // The limit is renewed for each block, so a stuck device fails the test instead of hanging it.
    // IsOpen() ends the wait if the device closes, and Process() below then fails with the
    // device's own text.
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (output.IsOpen() && !output.IsBufferDone()) {
      input.Process();
      ASSERT_LT(Clock::now(), limit) << "block " << block << " never got a free buffer";
    }
    std::memset(output.RingBase() + output.CurrentOffset(), block + 1, output.BufferBytes());
    ASSERT_TRUE(output.Process()) << output.FailureText();
    if (block == 0) {
      ASSERT_TRUE(input.Start(-1)) << input.FailureText();
    }
  }
  ASSERT_TRUE(output.PlayOut()) << output.FailureText();
  EXPECT_TRUE(output.IsPlayedOut());
  // A stereo 16-bit frame takes 4 bytes, so a lag of 4096 bytes is 1024 frames: (60 * 64 - 1024) /
  // 48000 = 0.0587 s.
  EXPECT_NEAR(output.GetPosition(), (kBlocks * kBlock - 1024.0) / kRate, 1e-5);
  const float recorded = input.GetPosition();
  EXPECT_GT(recorded, 0.0f);
  EXPECT_FALSE(output.HasFailed()) << output.FailureText();
  EXPECT_FALSE(input.HasFailed()) << input.FailureText();

  lists.CloseAll();
  recording->Close();
  ASSERT_TRUE(recording->Ok());
  const testing_support::Bytes file = testing_support::ReadBytes(recordingPath);
  EXPECT_EQ(file.size() % 2, 0u);
  // A lower bound, not an equality: input may still store frames between the position reading and
  // CloseAll().
  EXPECT_GE(file.size(), static_cast<std::size_t>(recorded * kRate) * 2);
  EXPECT_EQ(file, testing_support::Bytes(file.size(), 0)) << "null records silence";
}

}  // namespace
