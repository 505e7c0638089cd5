/*
 * Checks what output and input wave devices have in common, on a simulated platform that needs no
 * hardware. Apart from the capability test, the tests repeat their checks for both directions
 * through the base class. They cover how Open() derives format and ring, how refused opens leave a
 * device, and what a device answers before it is opened or started. A device object is destroyed
 * at the end of its pass, which frees the platform device for the next one.
 */
#include "kolt/audio/wave_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/wave_in_device.h"
#include "kolt/audio/wave_out_device.h"

namespace {

using kolt::AudioDirection;
using kolt::AudioError;
using kolt::DeviceCaps;
using kolt::SimulatedPlatform;
using kolt::WaveDevice;
using kolt::WaveInDevice;
using kolt::WaveOutDevice;

// The caller owns the device, which works on the platform passed by reference, so the platform has
// to outlive it. Id 0 exists in both directions of the fixture's platform.
std::unique_ptr<WaveDevice> MakeDevice(SimulatedPlatform& platform, AudioDirection direction,
                                       std::size_t id = 0) {
  if (direction == AudioDirection::Output) return std::make_unique<WaveOutDevice>(platform, id);
  return std::make_unique<WaveInDevice>(platform, id);
}

std::string DirectionName(AudioDirection direction) {
  return direction == AudioDirection::Output ? "output" : "input";
}

const AudioDirection kBothDirections[] = {AudioDirection::Output, AudioDirection::Input};

// The platform is a fixture member and therefore outlives the devices a test body creates. It has
// two outputs but one input, so id 1 is valid for output alone.
class WaveDeviceTest : public testing::Test {
 protected:
  SimulatedPlatform platform{{{"Speakers", "The built-in speakers"}, {"Headphones", ""}},
                             {{"Microphone", "The built-in microphone"}}};
};

// The expected values follow from the four arguments: a frame is bytes << shift, a buffer is
// frames times that, and the ring is eight buffers. For 256 mono 16-bit frames this gives 2, 512
// and 4096 bytes. The format tag 1 is plain PCM.
TEST_F(WaveDeviceTest, OpenDerivesTheFormatTheRingAndThePositionLag) {
  struct Case {
    std::int32_t frames;
    double rate;
    int bytes;
    int shift;
    std::uint16_t frameBytes;
    std::uint32_t bufferBytes;
    std::uint32_t ringFrames;
    std::uint32_t ringBytes;
    std::uint32_t samplesPerSecond;
    std::uint32_t averageBytesPerSecond;
    std::uint16_t bitsPerSample;
    std::uint16_t channels;
    double lagFrames;  // frames of 4096 bytes
  };
  // The fractional rates pin down rounding to the nearest whole number: 22050.4 becomes 22050 and
  // 11024.5 becomes 11025. The derived byte rate uses the rounded value, 11025 * 4 = 44100. The
  // buffer of 3 frames shows that the size need not be a power of two.
  const Case cases[] = {
      {8192, 22050.0, 2, 1, 4, 32768, 65536, 262144, 22050, 88200, 16, 2, 1024},
      {8192, 22050.0, 1, 0, 1, 8192, 65536, 65536, 22050, 22050, 8, 1, 4096},
      {256, 44100.0, 2, 0, 2, 512, 2048, 4096, 44100, 88200, 16, 1, 2048},
      {100, 22050.4, 1, 1, 2, 200, 800, 1600, 22050, 44100, 8, 2, 2048},
      {3, 11024.5, 2, 1, 4, 12, 24, 96, 11025, 44100, 16, 2, 1024},
  };
  for (AudioDirection direction : kBothDirections) {
    for (const Case& c : cases) {
      SCOPED_TRACE(DirectionName(direction) + " " + std::to_string(c.frames) + " frames at " +
                   std::to_string(c.rate));
      auto device = MakeDevice(platform, direction);
      ASSERT_TRUE(device->Open(c.frames, c.rate, c.bytes, c.shift)) << device->FailureText();
      EXPECT_TRUE(device->IsOpen());
      EXPECT_FALSE(device->IsStarted());
      EXPECT_EQ(device->Status(), 0);
      const kolt::WaveFormat& format = device->Format();
      EXPECT_EQ(format.formatTag, 1);
      EXPECT_EQ(format.channels, c.channels);
      EXPECT_EQ(format.samplesPerSecond, c.samplesPerSecond);
      EXPECT_EQ(format.averageBytesPerSecond, c.averageBytesPerSecond);
      EXPECT_EQ(format.blockAlign, c.frameBytes);
      EXPECT_EQ(format.bitsPerSample, c.bitsPerSample);
      EXPECT_EQ(device->FrameBytes(), c.frameBytes);
      EXPECT_EQ(device->BufferFrames(), static_cast<std::uint32_t>(c.frames));
      EXPECT_EQ(device->BufferBytes(), c.bufferBytes);
      EXPECT_EQ(device->RingFrames(), c.ringFrames);
      EXPECT_EQ(device->RingBytes(), c.ringBytes);
      // GetRate() reports the rounded rate, not the argument, so positions are computed with the
      // rate the stream really runs at.
      EXPECT_EQ(device->GetRate(), static_cast<double>(c.samplesPerSecond));
      // The lag applies to output alone. At 4 bytes per frame it is 4096 / 4 = 1024 frames, which
      // at 22050 gives an offset of -0.0464 s.
      const double lag = direction == AudioDirection::Output ? c.lagFrames : 0.0;
      EXPECT_NEAR(device->PositionOffset(), -lag / c.samplesPerSecond, 1e-7);
      EXPECT_EQ(device->GetPosition(), 0.0f) << "not started";

      const kolt::SimulatedStream* stream = platform.Stream(direction, 0);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(stream->Format().rate, static_cast<int>(c.samplesPerSecond));
      EXPECT_EQ(stream->Format().bitsPerSample, c.bitsPerSample);
      EXPECT_EQ(stream->Format().channels, c.channels);
      // The stream works directly in the device's ring memory; there is no second copy to keep in
      // step.
      EXPECT_EQ(stream->Ring().data, device->RingBase());
      EXPECT_EQ(stream->Ring().bufferCount, 8);
      EXPECT_EQ(stream->Ring().bufferBytes, c.bufferBytes);
    }
  }
}

// Silence depends on the sample size: 8-bit samples are unsigned and rest at 0x80, 16-bit samples
// are signed and rest at 0. A ring cleared to zero in both cases would be at full negative level
// for 8 bits.
TEST_F(WaveDeviceTest, TheRingIsEightContiguousBuffersClearedToSilence) {
  struct Case {
    int bytes;
    int shift;
    std::uint8_t silence;
  };
  for (AudioDirection direction : kBothDirections) {
    for (const Case& c : {Case{1, 0, 0x80}, Case{1, 1, 0x80}, Case{2, 0, 0x00}, Case{2, 1, 0x00}}) {
      SCOPED_TRACE(DirectionName(direction) + " " + std::to_string(8 * c.bytes) + "-bit");
      auto device = MakeDevice(platform, direction);
      // A ring used before and freed, so that a second one in the same memory is not silent by
      // chance.
      ASSERT_TRUE(device->Open(300, 22050, c.bytes, c.shift));
      // 0x5A matches neither silence value, so leftovers would be counted below. The slack after
      // the ring belongs to the same allocation and may be written too.
      std::memset(device->RingBase(), 0x5A, device->RingBytes() + WaveDevice::kSlackBytes);
      device->Close();
      EXPECT_EQ(device->RingBase(), nullptr);
      ASSERT_TRUE(device->Open(300, 22050, c.bytes, c.shift));

      const std::uint8_t* base = device->RingBase();
      for (int i = 0; i < WaveDevice::kBufferCount; ++i)
        EXPECT_EQ(device->Buffer(i), base + static_cast<std::size_t>(i) * device->BufferBytes());
      // Valid indexes are 0 to 7; the neighbours on either side give null rather than a pointer
      // outside the ring.
      EXPECT_EQ(device->Buffer(8), nullptr);
      EXPECT_EQ(device->Buffer(-1), nullptr);
      // Bytes are counted instead of checked one at a time, so a failure prints one number and not
      // thousands of messages.
      std::size_t loud = 0;
      for (std::size_t i = 0; i < device->RingBytes() + WaveDevice::kSlackBytes; ++i)
        loud += base[i] != c.silence;
      EXPECT_EQ(loud, 0u) << "bytes of the ring and its slack that are not silence";
    }
  }
}

// A refused Open() must leave no trace: no ring, no stream on the platform, and a status that
// tells a bad argument from a lack of memory.
TEST_F(WaveDeviceTest, ArgumentsThatMakeNoFormatAreRefusedWithoutOpeningAnything) {
  struct Case {
    const char* what;
    std::int32_t frames;
    double rate;
    int bytes;
    int shift;
    int status;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // NaN fails every ordered comparison, so a plain "rate <= 0" test would let it through. A rate
  // of 1e6 fits in 32 bits and is turned down for being beyond what the platform accepts. The last
  // row asks for 2147483647 * 4 * 8 bytes, about 64 GiB.
  const Case cases[] = {
      {"3 bytes per sample", 256, 22050, 3, 0, EINVAL},
      {"0 bytes per sample", 256, 22050, 0, 0, EINVAL},
      {"channel shift 2", 256, 22050, 2, 2, EINVAL},
      {"channel shift -1", 256, 22050, 2, -1, EINVAL},
      {"no frames", 0, 22050, 2, 0, EINVAL},
      {"negative frames", -8, 22050, 2, 0, EINVAL},
      {"rate 0", 256, 0.0, 2, 0, EINVAL},
      {"negative rate", 256, -22050.0, 2, 0, EINVAL},
      {"rate NaN", 256, nan, 2, 0, EINVAL},
      {"infinite rate", 256, infinity, 2, 0, EINVAL},
      {"rate beyond 32 bits", 256, 1e12, 2, 0, EINVAL},
      {"rate the platform refuses", 256, 1e6, 2, 0, EINVAL},
      {"a ring beyond 4 GiB", std::numeric_limits<std::int32_t>::max(), 22050, 2, 1,
       kolt::kNoBufferMemory},
  };
  for (AudioDirection direction : kBothDirections) {
    for (const Case& c : cases) {
      SCOPED_TRACE(DirectionName(direction) + ": " + c.what);
      auto device = MakeDevice(platform, direction);
      EXPECT_FALSE(device->Open(c.frames, c.rate, c.bytes, c.shift));
      EXPECT_EQ(device->Status(), c.status);
      EXPECT_FALSE(device->IsOpen());
      EXPECT_EQ(device->RingBase(), nullptr);
      EXPECT_EQ(platform.Stream(direction, 0), nullptr);
      // The text has to quote the device's name even though nothing was opened.
      EXPECT_NE(device->FailureText().find("\"" + device->Name() + "\""), std::string::npos)
          << device->FailureText();
      EXPECT_FALSE(device->Start(-1));
    }
  }
}

TEST_F(WaveDeviceTest, APlatformThatCannotOpenLeavesTheDeviceClosedAndReusable) {
  for (AudioDirection direction : kBothDirections) {
    SCOPED_TRACE(DirectionName(direction));
    auto device = MakeDevice(platform, direction);
    // The injected failure is used up by one Open(), which is why the second attempt below
    // succeeds without any reset.
    platform.FailNextOpen(direction, 0, {EACCES, "permission denied"});
    EXPECT_FALSE(device->Open(256, 22050, 2, 1));
    EXPECT_EQ(device->Status(), EACCES);
    EXPECT_EQ(device->LastError().text, "permission denied");
    EXPECT_EQ(device->FailureText(), "sound device \"" + device->Name() + "\": permission denied");
    EXPECT_FALSE(device->IsOpen());
    // The ring must not survive the platform's refusal, or a closed device would still hand out a
    // buffer address.
    EXPECT_EQ(device->RingBase(), nullptr);

    ASSERT_TRUE(device->Open(256, 22050, 2, 1)) << device->FailureText();
    EXPECT_EQ(device->Status(), 0);
    EXPECT_NE(platform.Stream(direction, 0), nullptr);
  }
}

// The refusal has to come before anything of the running device is changed. The second call
// therefore asks for a different size, rate and format, so that any value taken over from it would
// show.
TEST_F(WaveDeviceTest, ASecondOpenOfTheSameDeviceFailsAndTheFirstStaysUsable) {
  for (AudioDirection direction : kBothDirections) {
    SCOPED_TRACE(DirectionName(direction));
    auto device = MakeDevice(platform, direction);
    ASSERT_TRUE(device->Open(256, 22050, 2, 1));
    std::uint8_t* ring = device->RingBase();

    EXPECT_FALSE(device->Open(512, 44100, 1, 0));
    EXPECT_EQ(device->Status(), EBUSY);
    DeviceCaps caps;
    ASSERT_TRUE(device->GetCaps(caps));
    EXPECT_NE(device->FailureText().find("\"" + caps.name + "\""), std::string::npos);
    EXPECT_NE(device->FailureText().find("already open"), std::string::npos);

    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->RingBase(), ring);
    EXPECT_EQ(device->BufferFrames(), 256u);
    EXPECT_EQ(device->GetRate(), 22050.0);
    // A successful Start() also clears the EBUSY left by the refused Open().
    EXPECT_TRUE(device->Start(-1));
    EXPECT_EQ(device->Status(), 0);

    // Another object for the same platform device is refused by the platform.
    auto other = MakeDevice(platform, direction);
    // This object is not open itself, so its own state cannot cause the refusal; the error comes
    // from the platform and still reaches Status().
    EXPECT_FALSE(other->Open(256, 22050, 2, 1));
    EXPECT_EQ(other->Status(), EBUSY);
    EXPECT_FALSE(other->IsOpen());
  }
}

// False with status 0 means "nothing to do here", as opposed to a failure. The status is checked
// again at the end because none of the calls in between may set it.
TEST_F(WaveDeviceTest, ADeviceNeverOpenedAnswersFalseWithStatusZero) {
  for (AudioDirection direction : kBothDirections) {
    SCOPED_TRACE(DirectionName(direction));
    auto device = MakeDevice(platform, direction);
    EXPECT_FALSE(device->Start(-1));
    EXPECT_EQ(device->Status(), 0);
    EXPECT_FALSE(device->IsBufferDone());
    EXPECT_FALSE(device->Process());
    EXPECT_FALSE(device->Close());
    EXPECT_FALSE(device->HasFailed());
    EXPECT_EQ(device->GetPosition(), 0.0f);
    EXPECT_EQ(device->Status(), 0);
  }
}

// An open device has a ring, but until Start() none of its buffers counts as done, however far the
// platform's clock moves.
TEST_F(WaveDeviceTest, AnOpenDeviceThatIsNotStartedHasNoBufferAndNoPosition) {
  for (AudioDirection direction : kBothDirections) {
    SCOPED_TRACE(DirectionName(direction));
    auto device = MakeDevice(platform, direction);
    ASSERT_TRUE(device->Open(64, 8000, 2, 0));
    platform.Advance(1000);
    EXPECT_FALSE(device->IsBufferDone());
    EXPECT_FALSE(device->Process());
    EXPECT_EQ(device->GetPosition(), 0.0f);
  }
}

// Id 1 is the second output, which shows that names are looked up by id and direction. An empty
// description is passed on as it is.
TEST_F(WaveDeviceTest, CapsNameThePlatformDeviceAndTheFreeSlotsAnswerAsDeclared) {
  WaveOutDevice second(platform, 1);
  WaveInDevice microphone(platform, 0);
  DeviceCaps caps;
  ASSERT_TRUE(second.GetCaps(caps));
  EXPECT_EQ(caps.name, "Headphones");
  EXPECT_EQ(caps.description, "");
  EXPECT_EQ(second.DeviceId(), 1u);
  ASSERT_TRUE(microphone.GetCaps(caps));
  EXPECT_EQ(caps.name, "Microphone");
  EXPECT_EQ(caps.description, "The built-in microphone");

  EXPECT_TRUE(second.SetUserData(0xDEADBEEF));
  EXPECT_EQ(second.UserData(), 0xDEADBEEFu);
  // These calls need no open device: Reserved() answers false and AdjustRate() returns its
  // argument unchanged, fraction included.
  EXPECT_FALSE(second.Reserved(1));
  EXPECT_EQ(second.AdjustRate(12345.5), 12345.5);
}

// The inner block ends without Close(), so the destructor alone has to stop and release the
// stream. Opening a new object for the same id then proves that the platform no longer counts the
// device as busy.
TEST_F(WaveDeviceTest, DestroyingAnOpenStartedDeviceReleasesThePlatformDevice) {
  for (AudioDirection direction : kBothDirections) {
    SCOPED_TRACE(DirectionName(direction));
    {
      auto device = MakeDevice(platform, direction);
      ASSERT_TRUE(device->Open(64, 8000, 2, 0));
      ASSERT_TRUE(device->Start(-1));
      ASSERT_NE(platform.Stream(direction, 0), nullptr);
    }
    EXPECT_EQ(platform.Stream(direction, 0), nullptr);
    auto again = MakeDevice(platform, direction);
    EXPECT_TRUE(again->Open(64, 8000, 2, 0)) << again->FailureText();
  }
}

}  // namespace
