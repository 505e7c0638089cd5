/*
 * Drives a recording device on a simulated platform, where a test supplies the recorded bytes with
 * Feed and moves time with Advance, so that ring contents, file contents and counts can be
 * compared exactly. Data go from the stream into queued ring buffers, and Process writes the
 * filled ones to the attached writer and queues them again. A typical test calls Open, Attach,
 * Feed and Start, then Advance before Process, since no buffer fills while the clock stands. Stop,
 * Close and a device failure can cut a buffer short, and the tests check that its frames still
 * reach the writer.
 */
#include "kolt/audio/wave_in_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "device_test_support.h"
#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/sound_file.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::AudioDirection;
using kolt::SimulatedPlatform;
using kolt::SimulatedStream;
using kolt::WaveInDevice;
using testing_support::Bytes;
using testing_support::Flipped;
using testing_support::MemoryWriter;
using testing_support::Pattern;

constexpr int kRate = 11025;

// Copies the range out. The bounds are not checked, so start + count must not exceed bytes.size().
Bytes Slice(const Bytes& bytes, std::size_t start, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
}

class WaveInDeviceTest : public testing::Test {
 protected:
  // Opens the device and returns its platform stream.
  SimulatedStream* Open(std::int32_t frames, int bytes, int shift) {
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    // Callers check the returned pointer for null instead.
    EXPECT_TRUE(device.Open(frames, kRate, bytes, shift)) << device.FailureText();
    return platform.Stream(AudioDirection::Input, 0);
  }

  // No output and one input device. The platform is declared before the device that refers to it,
  // so it is destroyed after it.
  SimulatedPlatform platform{0, 1};
  WaveInDevice device{platform, 0};
  MemoryWriter file;
};

TEST_F(WaveInDeviceTest, OpenQueuesAllEightBuffersAndNothingIsRecordedBeforeStart) {
  // 40 frames of 16-bit mono make buffers of 80 bytes.
  SimulatedStream* stream = Open(40, 2, 0);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(device.Attach(&file));
  EXPECT_EQ(stream->QueuedCount(), 8u);
  EXPECT_EQ(device.Current(), 0);
  stream->Feed(Pattern(1000));
  platform.Advance(400);
  // Bytes are ready and the clock has moved, yet the position stays at zero: queued buffers take
  // nothing in until Start.
  EXPECT_EQ(stream->Position(), 0u);
  EXPECT_FALSE(device.IsBufferDone());
  EXPECT_FALSE(device.Process());
  EXPECT_EQ(device.GetPosition(), 0.0f);
  EXPECT_FALSE(device.Stop()) << "not started";
  EXPECT_TRUE(device.Close());
  EXPECT_TRUE(file.data.empty());
  EXPECT_EQ(platform.Stream(AudioDirection::Input, 0), nullptr);
}

TEST_F(WaveInDeviceTest, ProcessServicesEveryFilledBufferInOrderAndQueuesItAgain) {
  constexpr std::int32_t kFrames = 40;
  SimulatedStream* stream = Open(kFrames, 2, 0);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(device.Attach(&file));
  const std::size_t bufferBytes = device.BufferBytes();
  // Enough for both rounds below, 3 buffers and then 8, so the second round ends exactly at the
  // end of the pattern.
  const Bytes recorded = Pattern(11 * bufferBytes, 3);
  stream->Feed(recorded);
  ASSERT_TRUE(device.Start(-1));
  EXPECT_FALSE(device.Process()) << "nothing recorded yet";

  platform.Advance(3 * kFrames);
  EXPECT_TRUE(device.Process());
  EXPECT_EQ(file.data, Slice(recorded, 0, 3 * bufferBytes));
  EXPECT_EQ(file.writes, std::vector<std::size_t>(3, bufferBytes));
  EXPECT_EQ(device.Current(), 3);
  EXPECT_EQ(stream->QueuedCount(), 8u);
  EXPECT_FALSE(device.Process()) << "no more filled buffers";
  // Queuing a buffer again does not clear it. Buffer 1 stays readable until the device records
  // into it on the next round.
  EXPECT_EQ(Bytes(device.Buffer(1), device.Buffer(1) + bufferBytes),
            Slice(recorded, bufferBytes, bufferBytes))
      << "the ring keeps what was recorded";

  // All eight filled at once: one call takes them all, starting at Current.
  platform.Advance(8 * kFrames);
  EXPECT_TRUE(device.Process());
  // Eight steps from buffer 3 wrap round to 3 again, so Current alone cannot tell a full round
  // from none. The file contents below settle it.
  EXPECT_EQ(device.Current(), 3);
  EXPECT_EQ(file.data, recorded);
  EXPECT_FALSE(device.Process());
  EXPECT_EQ(stream->QueuedCount(), 8u);
  EXPECT_NEAR(device.GetPosition(), 11.0f * kFrames / kRate, 1e-6) << "no lag for input";
}

// Crosses sample size and channel count with bare and WAV names. The mixed-case names .WAV and
// .Wav check that the extension is matched without regard to case.
TEST_F(WaveInDeviceTest, TheRecordingFileHoldsEveryRecordedFrameInItsOwnSampleConvention) {
  struct Case {
    int bytes;
    int shift;
    const char* name;
  };
  const Case cases[] = {
      {1, 0, "mono8.raw"}, {1, 1, "stereo8.pcm"}, {1, 0, "mono8.wav"},    {1, 1, "stereo8.WAV"},
      {2, 1, "stereo16"},  {2, 0, "mono16.raw"},  {2, 1, "stereo16.wav"}, {2, 0, "mono16.Wav"},
  };
  constexpr std::int32_t kFrames = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScratchDir scratch;
    WaveInDevice input(platform, 0);
    ASSERT_TRUE(input.Open(kFrames, kRate, c.bytes, c.shift));
    SimulatedStream* stream = platform.Stream(AudioDirection::Input, 0);
    const std::string path = scratch.File(c.name);
    std::unique_ptr<kolt::SoundFileWriter> writer = input.CreateRecordingFile(path);
    ASSERT_TRUE(writer->Ok());
    ASSERT_TRUE(input.Attach(writer.get()));

    // Two and a half buffers, the last one cut short when recording stops.
    const std::size_t recordedBytes = 5 * input.BufferBytes() / 2;
    const Bytes recorded = Pattern(4 * input.BufferBytes(), 0x7D);
    stream->Feed(recorded);
    ASSERT_TRUE(input.Start(-1));
    platform.Advance(5 * kFrames / 2);
    EXPECT_TRUE(input.Process());
    // Compared for bare files as well: the change of 8-bit samples must happen on the way to the
    // file, not in place in the ring.
    EXPECT_EQ(Bytes(input.RingBase(), input.RingBase() + 2 * input.BufferBytes()),
              Slice(recorded, 0, 2 * input.BufferBytes()))
        << "the ring keeps the device's own bytes";
    // The device closes first, because closing it passes the half-filled third buffer to the
    // writer. With the writer closed before that, those last 25 frames would have nowhere to go.
    ASSERT_TRUE(input.Close());
    writer->Close();
    ASSERT_TRUE(writer->Ok());

    const Bytes expected = Slice(recorded, 0, recordedBytes);
    const bool eightBit = c.bytes == 1;
    const Bytes file = testing_support::ReadBytes(path);
    if (kolt::HasWaveExtension(path)) {
      kolt::SoundFileInfo info;
      ASSERT_TRUE(kolt::ReadSoundFileHeader(path, info));
      EXPECT_EQ(info.rate, kRate);
      EXPECT_EQ(info.bytesPerSample, c.bytes);
      EXPECT_EQ(info.channels, 1 << c.shift);
      EXPECT_EQ(info.isUnsigned, eightBit);
      // Fatal on a mismatch, since the slice below relies on the file holding that many bytes
      // after the header.
      ASSERT_EQ(static_cast<std::size_t>(info.dataLength), recordedBytes);
      EXPECT_EQ(Slice(file, static_cast<std::size_t>(info.dataOffset), recordedBytes), expected)
          << "WAV data are stored as recorded, 8-bit unsigned";
    } else {
      EXPECT_EQ(file, eightBit ? Flipped(expected) : expected)
          << "a bare file keeps 8-bit samples signed";
    }
  }
}

TEST_F(WaveInDeviceTest, BuffersOf64KiBAndMoreGoToTheFileInSeveralWrites) {
  struct Case {
    std::int32_t frames;
    int bytes;
    int shift;
  };
  // The buffers are 65536, 40000, 140000 and 16384 bytes, so sizes on both sides of 64 KiB are
  // covered.
  for (const Case& c :
       {Case{16384, 2, 1}, Case{40000, 1, 0}, Case{70000, 1, 1}, Case{8192, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames of " + std::to_string(c.bytes << c.shift) +
                 " bytes");
    MemoryWriter big;
    WaveInDevice input(platform, 0);
    ASSERT_TRUE(input.Open(c.frames, kRate, c.bytes, c.shift));
    ASSERT_TRUE(input.Attach(&big));
    const Bytes recorded = Pattern(input.BufferBytes(), 0x42);
    platform.Stream(AudioDirection::Input, 0)->Feed(recorded);
    ASSERT_TRUE(input.Start(-1));
    platform.Advance(static_cast<std::uint64_t>(c.frames));
    ASSERT_TRUE(input.Process());

    const std::size_t limit = WaveInDevice::kRecordingWriteBytes;
    EXPECT_LT(limit, 65536u);
    // Division rounded up: a buffer of limit + 1 bytes needs two writes. As the limit is below
    // 65536, the 65536-byte buffer needs at least two.
    EXPECT_EQ(big.writes.size(), (input.BufferBytes() + limit - 1) / limit);
    for (std::size_t count : big.writes) EXPECT_LE(count, limit);
    EXPECT_EQ(big.data, c.bytes == 1 ? Flipped(recorded) : recorded);
  }
}

TEST_F(WaveInDeviceTest, AttachTakesTheStreamsStatus) {
  ASSERT_NE(Open(40, 2, 0), nullptr);
  // Attaching no stream is valid and counts as success with status 0.
  EXPECT_TRUE(device.Attach(nullptr));
  EXPECT_EQ(device.Status(), 0);
  EXPECT_EQ(device.AttachedStream(), nullptr);

  file.error = ENOSPC;
  EXPECT_FALSE(device.Attach(&file));
  EXPECT_EQ(device.Status(), ENOSPC);
  // A stream in error is refused by the return value but stays attached, so false does not mean
  // that the former stream was kept.
  EXPECT_EQ(device.AttachedStream(), &file);

  testing_support::ScratchDir scratch;
  // A file that cannot be created still yields a writer object. The reason travels in it and
  // surfaces as the device's status on Attach.
  auto missing = device.CreateRecordingFile(scratch.File("no-such-folder/take.wav"));
  EXPECT_FALSE(device.Attach(missing.get()));
  EXPECT_EQ(device.Status(), ENOENT);
}

// With 40 frames a buffer, the four cases stop after a half, one and a half, three and a half, and
// eight buffers.
TEST_F(WaveInDeviceTest, AFailureWhileRecordingKeepsWhatCameBackAndEndsTheService) {
  constexpr std::int32_t kFrames = 40;
  // Frames recorded before the device fails: part of one buffer, several and a part, all.
  for (std::uint64_t recordedFrames : {20u, 60u, 140u, 320u}) {
    SCOPED_TRACE(std::to_string(recordedFrames) + " frames recorded");
    MemoryWriter take;
    WaveInDevice input(platform, 0);
    ASSERT_TRUE(input.Open(kFrames, kRate, 2, 0));
    ASSERT_TRUE(input.Attach(&take));
    SimulatedStream* stream = platform.Stream(AudioDirection::Input, 0);
    // Sixteen buffers of input against at most eight recorded, so the failure ends the recording
    // and not a lack of data.
    const Bytes recorded = Pattern(16 * input.BufferBytes(), 9);
    stream->Feed(recorded);
    ASSERT_TRUE(input.Start(-1));
    platform.Advance(recordedFrames);
    stream->FailNow({EIO, "sound device \"Simulated input 1\": recording failed: I/O error"});

    // One call collects both the full buffers and the cut one, and still answers true although the
    // device has failed by then.
    EXPECT_TRUE(input.Process());
    EXPECT_EQ(take.data, Slice(recorded, 0, recordedFrames * input.FrameBytes()));
    EXPECT_EQ(stream->QueuedCount(), 0u) << "nothing is queued on a failed device";
    EXPECT_TRUE(input.HasFailed());
    EXPECT_EQ(input.Status(), EIO);
    EXPECT_EQ(input.FailureText(),
              "sound device \"Simulated input 1\": recording failed: I/O error");
    EXPECT_FALSE(input.Process()) << "the loop must not wait on a failed device";
    EXPECT_TRUE(input.Close());
    // Close must not hand over again what Process has already written, so the size is the same as
    // before it.
    EXPECT_EQ(take.data.size(), recordedFrames * input.FrameBytes()) << "nothing written twice";
  }
}

// A failed Start leaves the device not started and takes over the platform's error number and text
// unchanged.
TEST_F(WaveInDeviceTest, ADeviceThatCannotStartSaysWhy) {
  SimulatedStream* stream = Open(40, 2, 0);
  ASSERT_NE(stream, nullptr);
  stream->FailNextStart({EBUSY, "sound device \"Simulated input 1\": cannot start recording"});
  EXPECT_FALSE(device.Start(-1));
  EXPECT_FALSE(device.IsStarted());
  EXPECT_EQ(device.Status(), EBUSY);
  EXPECT_EQ(device.FailureText(), "sound device \"Simulated input 1\": cannot start recording");
}

TEST_F(WaveInDeviceTest, StopHoldsTheQueueAndAStartedAgainDeviceGoesOn) {
  constexpr std::int32_t kFrames = 40;
  SimulatedStream* stream = Open(kFrames, 2, 0);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(device.Attach(&file));
  const Bytes recorded = Pattern(8 * device.BufferBytes(), 1);
  stream->Feed(recorded);
  ASSERT_TRUE(device.Start(-1));
  // 50 frames fill buffer 0 and put 10 frames into buffer 1. Process then writes and requeues
  // buffer 0, which brings the queue back to eight before Stop.
  platform.Advance(kFrames + 10);
  EXPECT_TRUE(device.Process());
  ASSERT_TRUE(device.Stop());
  EXPECT_FALSE(device.IsStarted());
  EXPECT_FALSE(device.Process()) << "a stopped device is not serviced";
  platform.Advance(100);
  EXPECT_EQ(stream->Position(), kFrames + 10u);
  EXPECT_EQ(stream->QueuedCount(), 7u) << "the cut buffer came back, the others wait";

  ASSERT_TRUE(device.Start(-1));
  // True without any Advance since the restart: the buffer cut by Stop was waiting. It adds just
  // its 10 recorded frames, giving 50 frames or 100 bytes in the file.
  EXPECT_TRUE(device.Process()) << "the cut buffer is serviced";
  EXPECT_EQ(file.data, Slice(recorded, 0, (kFrames + 10) * device.FrameBytes()));
  EXPECT_EQ(stream->QueuedCount(), 8u);
  platform.Advance(kFrames);
  EXPECT_TRUE(device.Process());
  // The next 40 frames follow directly after the cut, 90 frames or 180 bytes in total, with no
  // padding where the recording was stopped.
  EXPECT_EQ(file.data.size(), (2 * kFrames + 10) * device.FrameBytes());
}

}  // namespace
