/*
 * Checks how a playing device passes ring buffers to a simulated stream and reports its position,
 * failures and end of playing. A test fills the buffer at Current and then calls Process, which
 * queues that buffer and steps on. Once eight are queued, Process answers false until Advance has
 * played one out. The fixture opens the device beforehand but leaves Start to the tests, some of
 * which close it and open it with other settings. Positions are played time less a fixed lag, and
 * so are negative at first.
 */
#include "kolt/audio/wave_out_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "device_test_support.h"
#include "kolt/audio/simulated_platform.h"

namespace {

using kolt::AudioDirection;
using kolt::SimulatedPlatform;
using kolt::SimulatedStream;
using kolt::WaveOutDevice;
using testing_support::Bytes;

constexpr int kRate = 8000;
constexpr std::uint32_t kFrames = 80;  // 10 ms per buffer, 16-bit stereo: 320 bytes
// 4096 bytes are 1024 frames at 4 bytes a frame, so the lag is 1024 / 8000 = 0.128 seconds.
constexpr float kLag = 1024.0f / kRate;

class WaveOutDeviceTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use stream without a null
  // check.
  void SetUp() override {
    ASSERT_TRUE(device.Open(kFrames, kRate, 2, 1)) << device.FailureText();
    stream = platform.Stream(AudioDirection::Output, 0);
    ASSERT_NE(stream, nullptr);
  }

  // What the generated code does for one block: fill buffer Current.
  void FillCurrent(std::uint8_t value) {
    // Must come before Process, which hands this buffer over and moves Current to the next one.
    std::memset(device.RingBase() + device.CurrentOffset(), value, device.BufferBytes());
  }

  // Starts the device and hands over `count` blocks, block i filled with i + 1.
  void StartAndHandOver(int count) {
    // Without an Advance in between, count may be 8 at most, because a ninth Process finds its
    // buffer still queued. Fill values start at 1, so a played block differs from zeroed memory.
    ASSERT_TRUE(device.Start(-1));
    for (int i = 0; i < count; ++i) {
      FillCurrent(static_cast<std::uint8_t>(i + 1));
      ASSERT_TRUE(device.Process()) << "block " << i;
    }
  }

  SimulatedPlatform platform{1, 0};
  WaveOutDevice device{platform, 0};
  SimulatedStream* stream = nullptr;
};

TEST_F(WaveOutDeviceTest, AfterStartProcessAnswersTrueEightTimesThenWaitsForThePlatform) {
  ASSERT_TRUE(device.Start(-1));
  EXPECT_EQ(device.Status(), 0);
  EXPECT_FALSE(device.Start(-1)) << "already started";
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(device.Current(), i);
    EXPECT_EQ(device.CurrentOffset(), i * device.BufferBytes());
    EXPECT_TRUE(device.IsBufferDone());
    FillCurrent(static_cast<std::uint8_t>(0x10 + i));
    EXPECT_TRUE(device.Process()) << "answer " << i + 1;
    EXPECT_EQ(stream->QueuedCount(), static_cast<std::size_t>(i + 1));
  }
  // Current has wrapped to buffer 0, which the stream still holds. Filling it now would overwrite
  // sound that has not been played.
  EXPECT_EQ(device.Current(), 0);
  EXPECT_FALSE(device.IsBufferDone());
  EXPECT_FALSE(device.Process());
  EXPECT_EQ(stream->QueuedCount(), 8u) << "a busy buffer is not handed over twice";

  // Tests the exact boundary: after 79 of 80 frames the buffer is still busy, and the 80th frees
  // it.
  platform.Advance(kFrames - 1);
  EXPECT_FALSE(device.IsBufferDone()) << "buffer 0 is not played out yet";
  platform.Advance(1);
  EXPECT_TRUE(device.IsBufferDone());
  FillCurrent(0x20);
  EXPECT_TRUE(device.Process());
  EXPECT_FALSE(device.Process()) << "one buffer per call";
  EXPECT_EQ(device.Current(), 1);

  // The 640 frames play buffers 1 to 7 and then buffer 0 with its second filling, which makes nine
  // blocks with the one already played.
  platform.Advance(8 * kFrames);
  const Bytes& played = stream->Played();
  ASSERT_EQ(played.size(), 9u * device.BufferBytes());
  for (int block = 0; block < 9; ++block) {
    const std::uint8_t expected = block < 8 ? static_cast<std::uint8_t>(0x10 + block) : 0x20;
    const Bytes blockBytes(played.begin() + block * device.BufferBytes(),
                           played.begin() + (block + 1) * device.BufferBytes());
    EXPECT_EQ(blockBytes, Bytes(device.BufferBytes(), expected)) << "block " << block;
  }
}

// Right after the start the position is -0.128. With 257 frames played it is 257 / 8000 - 0.128 =
// -0.095875 seconds.
TEST_F(WaveOutDeviceTest, ThePositionIsWhatWasPlayedLessTheTimeOf4096Bytes) {
  StartAndHandOver(8);
  EXPECT_NEAR(device.GetPosition(), -kLag, 1e-6);
  for (std::uint32_t played : {1u, kFrames, 3 * kFrames + 17, 8 * kFrames}) {
    // The list holds totals, while Advance takes a step, so the frames already played are
    // subtracted.
    platform.Advance(played - static_cast<std::uint32_t>(stream->Position()));
    EXPECT_NEAR(device.GetPosition(), static_cast<float>(played) / kRate - kLag, 1e-6)
        << played << " frames played";
  }
}

TEST_F(WaveOutDeviceTest, TheLagSetBeforeOpenIsWhatThePositionOmits) {
  struct Case {
    std::uint32_t lagBytes;
    int bytes;
    int shift;
    std::uint32_t lagFrames;
  };
  // The lag in bytes is divided by the frame size and rounded down: 1000 / 4 = 250 frames, and
  // 1001 / 2 = 500.
  for (const Case& c :
       {Case{0, 2, 1, 0}, Case{4096, 1, 0, 4096}, Case{1000, 2, 1, 250}, Case{1001, 2, 0, 500}}) {
    SCOPED_TRACE(c.lagBytes);
    WaveOutDevice other(platform, 0);
    // Gives up output 0 before the other device opens it. From the second case on it is closed
    // already, and the false result is ignored.
    device.Close();
    other.SetPositionLag(c.lagBytes);
    ASSERT_TRUE(other.Open(kFrames, kRate, c.bytes, c.shift));
    ASSERT_TRUE(other.Start(-1));
    ASSERT_TRUE(other.Process());
    platform.Advance(kFrames);
    // A lag longer than the playing time gives a negative position: (80 - 250) / 8000 = -0.02125
    // seconds in the third case.
    EXPECT_NEAR(other.GetPosition(), (static_cast<float>(kFrames) - c.lagFrames) / kRate, 1e-6);
  }
}

TEST_F(WaveOutDeviceTest, SetPositionMakesThePositionReadThatAndAdvanceFromThere) {
  StartAndHandOver(8);
  platform.Advance(2 * kFrames);
  ASSERT_TRUE(device.SetPosition(1.25f));
  EXPECT_NEAR(device.GetPosition(), 1.25f, 1e-6);
  platform.Advance(kFrames);
  // Setting the position shifts the origin only, so another 80 frames add 0.01 seconds, giving
  // 1.26.
  EXPECT_NEAR(device.GetPosition(), 1.25f + static_cast<float>(kFrames) / kRate, 1e-6);
  for (float target : {-0.5f, 0.0f, 3600.0f}) {
    ASSERT_TRUE(device.SetPosition(target));
    // Wider tolerance than above, because neighbouring float values near 3600 lie about 0.00024
    // apart and 1e-6 could not be met.
    EXPECT_NEAR(device.GetPosition(), target, 1e-3) << target;
  }
}

// Unlike the recording device, which keeps its queue over a Stop, this one drops what is queued.
// The remaining two and a half buffers are not played after the next Start.
TEST_F(WaveOutDeviceTest, StopHandsEveryBufferBackAndStartBeginsAgainAtBufferZero) {
  StartAndHandOver(3);
  platform.Advance(kFrames / 2);
  ASSERT_TRUE(device.Stop());
  EXPECT_FALSE(device.IsStarted());
  EXPECT_TRUE(device.IsOpen());
  EXPECT_EQ(stream->QueuedCount(), 0u);
  // A stopped device reads plain zero, without the lag that a started one subtracts.
  EXPECT_EQ(device.GetPosition(), 0.0f);
  EXPECT_FALSE(device.Process());

  ASSERT_TRUE(device.Start(-1));
  EXPECT_EQ(device.Current(), 0);
  EXPECT_NEAR(device.GetPosition(), -kLag, 1e-6) << "the platform's position starts over";
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(device.Process()) << i;
  EXPECT_FALSE(device.Process());
}

// Pause keeps the queue where Stop empties it: time passes with nothing played, and after Restart
// the same 80-frame step plays one buffer.
TEST_F(WaveOutDeviceTest, PauseHoldsPlayingAndRestartGoesOn) {
  StartAndHandOver(2);
  ASSERT_TRUE(device.Pause());
  platform.Advance(kFrames);
  EXPECT_EQ(stream->Played().size(), 0u);
  ASSERT_TRUE(device.Restart());
  platform.Advance(kFrames);
  EXPECT_EQ(stream->Played().size(), device.BufferBytes());
}

TEST_F(WaveOutDeviceTest, AFailureWhilePlayingIsReportedAndNothingWaitsForIt) {
  struct Case {
    const char* platformText;
    const char* failureText;
  };
  // A text that already names the device is passed on as it is. One that does not gets the device
  // name put in front.
  const Case cases[] = {
      {"sound device \"Simulated output 1\": playing failed: No such device",
       "sound device \"Simulated output 1\": playing failed: No such device"},
      {"cannot write \"out.wav\": No space left on device",
       "sound device \"Simulated output 1\": cannot write \"out.wav\": No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platformText);
    device.Close();
    ASSERT_TRUE(device.Open(kFrames, kRate, 2, 1));
    // Fetched again for each case, since Close released the stream that the old pointer referred
    // to.
    stream = platform.Stream(AudioDirection::Output, 0);
    StartAndHandOver(8);
    platform.Advance(kFrames + 5);
    stream->FailNow({ENODEV, c.platformText});

    // The loop waits while an open device's buffer is not done: a failed one must not hold it.
    EXPECT_TRUE(device.IsBufferDone());
    EXPECT_FALSE(device.Process());
    EXPECT_TRUE(device.HasFailed());
    EXPECT_EQ(device.Status(), ENODEV);
    EXPECT_EQ(device.FailureText(), c.failureText);
    EXPECT_FALSE(device.Process()) << "still failed";
    // Buffers were still queued when the device failed, so waiting for them could not end. PlayOut
    // reports failure instead.
    EXPECT_FALSE(device.PlayOut());
    EXPECT_TRUE(device.Close());
    EXPECT_EQ(platform.Stream(AudioDirection::Output, 0), nullptr);
  }
}

TEST_F(WaveOutDeviceTest, AnOpenedDeviceThatCannotStartSaysWhy) {
  stream->FailNow({EIO, "sound device \"Simulated output 1\" went away"});
  EXPECT_FALSE(device.Start(-1));
  EXPECT_EQ(device.Status(), EIO);
  EXPECT_FALSE(device.IsStarted());
  EXPECT_EQ(device.FailureText(), "sound device \"Simulated output 1\" went away");
}

TEST_F(WaveOutDeviceTest, PlayOutWaitsUntilEveryBufferHandedOverIsPlayed) {
  StartAndHandOver(3);
  int polls = 0;
  // The callback serves two purposes: it moves the simulated clock, and its result says whether to
  // go on waiting.
  ASSERT_TRUE(device.PlayOut([&] {
    ++polls;
    platform.Advance(7);
    return true;
  }));
  EXPECT_TRUE(device.IsPlayedOut());
  EXPECT_EQ(stream->Played().size(), 3u * device.BufferBytes());
  // 240 frames at 7 a poll take 35 polls. The bound is the truncated quotient, 34.
  EXPECT_GE(polls, static_cast<int>(3 * kFrames / 7));
  EXPECT_FALSE(device.HasFailed());
}

TEST_F(WaveOutDeviceTest, PlayOutStopsAtOnceWhenTold) {
  StartAndHandOver(3);
  int polls = 0;
  // Being told to stop is no failure, so the result is true although three buffers are still
  // queued. IsPlayedOut tells the two endings apart.
  EXPECT_TRUE(device.PlayOut([&] {
    ++polls;
    return false;
  }));
  EXPECT_EQ(polls, 1);
  EXPECT_FALSE(device.IsPlayedOut());
  EXPECT_EQ(stream->QueuedCount(), 3u);
}

// PlayOut must notice by real time that the position stands still, then mark the device failed
// with ETIMEDOUT rather than loop for good.
TEST_F(WaveOutDeviceTest, PlayOutGivesUpOnADeviceThatStopsMoving) {
  StartAndHandOver(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(device.PlayOut());  // the simulated clock never moves
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(device.HasFailed());
  EXPECT_EQ(device.Status(), ETIMEDOUT);
  EXPECT_EQ(device.FailureText(), "sound device \"Simulated output 1\" stopped playing");
}

TEST_F(WaveOutDeviceTest, CloseStopsReleasesThePlatformDeviceAndTheRing) {
  StartAndHandOver(4);
  EXPECT_TRUE(device.Close());
  EXPECT_FALSE(device.IsOpen());
  EXPECT_FALSE(device.IsStarted());
  EXPECT_EQ(device.RingBase(), nullptr);
  EXPECT_EQ(platform.Stream(AudioDirection::Output, 0), nullptr);
  // A second Close does nothing and answers false.
  EXPECT_FALSE(device.Close());
  EXPECT_TRUE(device.IsPlayedOut()) << "a closed device has nothing to play";
  ASSERT_TRUE(device.Open(kFrames, kRate, 1, 0));
  // The offset is worked out anew for the format opened: at one byte a frame, 4096 bytes are 4096
  // frames, or 0.512 seconds.
  EXPECT_NEAR(device.PositionOffset(), -4096.0f / kRate, 1e-6);
}

}  // namespace
