/*
 * Checks a simulated audio platform whose time moves only when a test calls Advance with a number
 * of frames. A test opens a stream over a ring of buffers, submits buffers by index, advances the
 * clock and then looks at IsDone, Position and the bytes played or recorded. IsDone means that a
 * buffer is with the program, so it is true before the first submit and again once the device
 * hands the buffer back. The SimulatedStream view of the same object adds the controls a real
 * device lacks, such as feeding input and forcing failures.
 */
#include "kolt/audio/simulated_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform_test_support.h"

namespace {

using kolt::AudioDirection;
using kolt::AudioError;
using kolt::AudioFormat;
using kolt::SimulatedPlatform;
using kolt::SimulatedStream;
using testing_support::MakeFormat;
using testing_support::RingMemory;

using Bytes = std::vector<std::uint8_t>;

constexpr int kBuffers = 8;
// Frames in one buffer. RingMemory takes bytes, so tests multiply by the frame size: 2 for 16-bit
// mono, 4 for 16-bit stereo, 1 for 8-bit mono.
constexpr std::size_t kFrames = 16;

// `simulated` points to the object that `stream` owns, so it must not be used after `stream` is
// destroyed.
struct OpenStream {
  std::unique_ptr<kolt::AudioStream> stream;
  SimulatedStream* simulated = nullptr;
};

class SimulatedPlatformTest : public testing::Test {
 protected:
  // Opens device 0 of the given direction. It uses EXPECT because googletest's ASSERT macros
  // return without a value and cannot be used in a function that returns one.
  OpenStream Open(AudioDirection direction, const AudioFormat& format, RingMemory& memory) {
    AudioError error;
    OpenStream open;
    open.stream = platform.Open(direction, 0, format, memory.Ring(), error);
    EXPECT_TRUE(open.stream) << error.text;
    open.simulated = platform.Stream(direction, 0);
    EXPECT_EQ(open.simulated, open.stream.get());
    return open;
  }

  // Two outputs and one input, so output index 2 and input index 1 are the first ones past the
  // lists.
  SimulatedPlatform platform{2, 1};
};

TEST_F(SimulatedPlatformTest, OpeningChecksTheDeviceTheFormatAndTheRing) {
  RingMemory memory(kBuffers, kFrames * 2);
  struct Case {
    const char* what;
    AudioDirection direction;
    std::size_t index;
    AudioFormat format;
    kolt::BufferRing ring;
    int code;
  };
  const kolt::BufferRing ring = memory.Ring();
  // Each case spoils one thing and keeps the rest valid, so the code can be tied to it. For half
  // frames, 16-bit stereo needs 4 bytes a frame, and a 6-byte buffer would hold one and a half.
  const Case cases[] = {
      {"device past the list", AudioDirection::Output, 2, MakeFormat(22050, 16, 1), ring, ENODEV},
      {"input past the list", AudioDirection::Input, 1, MakeFormat(22050, 16, 1), ring, ENODEV},
      {"24-bit", AudioDirection::Output, 0, MakeFormat(22050, 24, 1), ring, EINVAL},
      {"three channels", AudioDirection::Output, 0, MakeFormat(22050, 16, 3), ring, EINVAL},
      {"rate 0", AudioDirection::Output, 0, MakeFormat(0, 16, 1), ring, EINVAL},
      {"half frames",
       AudioDirection::Output,
       0,
       MakeFormat(22050, 16, 2),
       {ring.data, 8, 6},
       EINVAL},
      {"no buffers",
       AudioDirection::Output,
       0,
       MakeFormat(22050, 16, 1),
       {ring.data, 0, 32},
       EINVAL},
      {"no memory", AudioDirection::Output, 0, MakeFormat(22050, 16, 1), {nullptr, 8, 32}, EINVAL},
  };
  for (const Case& c : cases) {
    AudioError error;
    EXPECT_EQ(platform.Open(c.direction, c.index, c.format, c.ring, error), nullptr) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
    EXPECT_FALSE(error.text.empty()) << c.what;
  }
}

TEST_F(SimulatedPlatformTest, ADeviceIsOpenOnceAtATime) {
  RingMemory first(kBuffers, kFrames * 2), second(kBuffers, kFrames * 2);
  AudioError error;
  auto stream =
      platform.Open(AudioDirection::Output, 1, MakeFormat(22050, 16, 1), first.Ring(), error);
  ASSERT_TRUE(stream);
  EXPECT_EQ(
      platform.Open(AudioDirection::Output, 1, MakeFormat(22050, 16, 1), second.Ring(), error),
      nullptr);
  EXPECT_EQ(error.code, EBUSY);
  // The name counts from one, so index 1 appears as output 2.
  EXPECT_NE(error.text.find("Simulated output 2"), std::string::npos) << error.text;
  auto other =
      platform.Open(AudioDirection::Output, 0, MakeFormat(22050, 16, 1), second.Ring(), error);
  EXPECT_TRUE(other) << "another device is free";
  // Close alone must release the device, as the stream object itself lives on to the end of the
  // test.
  stream->Close();
  EXPECT_EQ(platform.Stream(AudioDirection::Output, 1), nullptr);
  EXPECT_TRUE(
      platform.Open(AudioDirection::Output, 1, MakeFormat(22050, 16, 1), first.Ring(), error))
      << "free again once closed";
}

TEST_F(SimulatedPlatformTest, AnOpenFailureCanBeArranged) {
  RingMemory memory(kBuffers, 32);
  // The arranged error comes back unchanged and is used up by one open; the second open with the
  // same arguments succeeds.
  platform.FailNextOpen(AudioDirection::Input, 0, {EACCES, "no permission"});
  AudioError error;
  EXPECT_EQ(platform.Open(AudioDirection::Input, 0, MakeFormat(22050, 16, 1), memory.Ring(), error),
            nullptr);
  EXPECT_EQ(error.code, EACCES);
  EXPECT_EQ(error.text, "no permission");
  EXPECT_TRUE(
      platform.Open(AudioDirection::Input, 0, MakeFormat(22050, 16, 1), memory.Ring(), error))
      << "only the next open fails";
}

// Output runs as soon as it is opened, without a call to Start. Buffers come back in the order
// they were submitted, each when its last frame has played.
TEST_F(SimulatedPlatformTest, OutputPlaysQueuedBuffersInOrderAsTheClockMoves) {
  RingMemory memory(kBuffers, kFrames * 2);
  OpenStream open = Open(AudioDirection::Output, MakeFormat(22050, 16, 1), memory);
  for (int i = 0; i < kBuffers; ++i)
    EXPECT_TRUE(open.stream->IsDone(i)) << "with the program at first";
  const int order[] = {0, 1, 2};
  for (int index : order) {
    memory.Fill(index, static_cast<std::uint8_t>(0x10 + index));
    ASSERT_TRUE(open.stream->Submit(index));
    EXPECT_FALSE(open.stream->IsDone(index));
  }
  EXPECT_FALSE(open.stream->Submit(1)) << "already queued";
  EXPECT_FALSE(open.stream->Submit(kBuffers)) << "outside the ring";

  // One frame short of the first buffer's end. The next 17 frames bring the total to 32, exactly
  // the end of the second.
  platform.Advance(kFrames - 1);
  EXPECT_FALSE(open.stream->IsDone(0));
  EXPECT_EQ(open.stream->Position(), kFrames - 1);
  platform.Advance(kFrames + 1);
  EXPECT_TRUE(open.stream->IsDone(0));
  EXPECT_TRUE(open.stream->IsDone(1));
  EXPECT_FALSE(open.stream->IsDone(2));
  EXPECT_FALSE(open.stream->IsPlayedOut());
  // Only 16 frames are left, so the position stops at 48 although the clock moves on by 100.
  platform.Advance(100);
  EXPECT_TRUE(open.stream->IsDone(2));
  EXPECT_TRUE(open.stream->IsPlayedOut());
  EXPECT_EQ(open.stream->Position(), 3 * kFrames) << "a starved device does not count on";

  // Each buffer was filled with its own value, so this comparison shows the order as well as the
  // content: 32 bytes each of 0x10, 0x11 and 0x12.
  Bytes expected;
  for (int index : order) {
    const Bytes buffer(kFrames * 2, static_cast<std::uint8_t>(0x10 + index));
    expected.insert(expected.end(), buffer.begin(), buffer.end());
  }
  EXPECT_EQ(open.simulated->Played(), expected);
  EXPECT_EQ(open.stream->LateCount(), 0u);
  // Lateness is counted at the submit that follows a dry spell, not when the queue empties, which
  // is why the count was still 0 above.
  ASSERT_TRUE(open.stream->Submit(3));
  EXPECT_EQ(open.stream->LateCount(), 1u) << "the device ran dry before this buffer came";
}

// Stop keeps the queue and the position, while Reset empties the queue and sets the position to 0.
// After 8 frames, a pause and 16 more, the position is 24: buffer 0 is finished and buffer 1 is
// half played.
TEST_F(SimulatedPlatformTest, OutputStopPausesStartResumesResetHandsEverythingBack) {
  RingMemory memory(kBuffers, kFrames * 4);
  OpenStream open = Open(AudioDirection::Output, MakeFormat(44100, 16, 2), memory);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(open.stream->Submit(i));
  platform.Advance(kFrames / 2);
  ASSERT_TRUE(open.stream->Stop());
  platform.Advance(10 * kFrames);
  EXPECT_EQ(open.stream->Position(), kFrames / 2) << "paused";
  ASSERT_TRUE(open.stream->Start());
  platform.Advance(kFrames);
  EXPECT_TRUE(open.stream->IsDone(0));
  EXPECT_EQ(open.stream->Position(), kFrames + kFrames / 2);
  ASSERT_TRUE(open.stream->Reset());
  for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(open.stream->IsDone(i));
  EXPECT_EQ(open.stream->Position(), 0u);
  ASSERT_TRUE(open.stream->Submit(5));
  platform.Advance(kFrames);
  EXPECT_TRUE(open.stream->IsDone(5)) << "plays again after a reset";
}

// Unlike output, input waits for Start; time that passes before it neither fills buffers nor uses
// up fed bytes.
TEST_F(SimulatedPlatformTest, InputRecordsOnlyWhileStartedAndCountsTheBytes) {
  RingMemory memory(kBuffers, kFrames);
  OpenStream open = Open(AudioDirection::Input, MakeFormat(8000, 8, 1), memory);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(open.stream->Submit(i));
  Bytes fed(kFrames + 4);
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = static_cast<std::uint8_t>(i + 1);
  open.simulated->Feed(fed);
  platform.Advance(3 * kFrames);
  EXPECT_FALSE(open.stream->IsDone(0)) << "not started";
  EXPECT_EQ(open.stream->Position(), 0u);

  ASSERT_TRUE(open.stream->Start());
  // The 24 frames fill buffer 0 and put 8 bytes into buffer 1. Only 20 bytes were fed, so buffer 1
  // gets the last 4 and then 4 of silence.
  platform.Advance(kFrames + kFrames / 2);
  ASSERT_TRUE(open.stream->IsDone(0));
  EXPECT_EQ(open.stream->RecordedBytes(0), kFrames);
  EXPECT_EQ(memory.Contents(0), Bytes(fed.begin(), fed.begin() + kFrames));
  EXPECT_FALSE(open.stream->IsDone(1));

  ASSERT_TRUE(open.stream->Stop());
  ASSERT_TRUE(open.stream->IsDone(1)) << "a partly filled buffer comes back when stopped";
  EXPECT_EQ(open.stream->RecordedBytes(1), kFrames / 2);
  Bytes partial(fed.begin() + kFrames, fed.end());
  // Unsigned 8-bit samples have their middle at 0x80, so silence is that value rather than 0.
  partial.resize(kFrames / 2, 0x80);
  EXPECT_EQ(Bytes(memory.Buffer(1), memory.Buffer(1) + kFrames / 2), partial)
      << "fed bytes, then 8-bit silence";
  EXPECT_FALSE(open.stream->IsDone(2)) << "the empty ones stay queued";
  EXPECT_EQ(open.stream->Position(), kFrames + kFrames / 2);

  // Stop returned only the partly filled buffer; Reset is needed to get the empty ones back, with
  // 0 recorded bytes.
  ASSERT_TRUE(open.stream->Reset());
  for (int i = 2; i < kBuffers; ++i) {
    EXPECT_TRUE(open.stream->IsDone(i));
    EXPECT_EQ(open.stream->RecordedBytes(i), 0u);
  }
  EXPECT_EQ(open.stream->Position(), 0u);
}

// Failure returns the queued buffers unplayed, so a program waiting on IsDone does not wait
// forever. A refused submit leaves buffer 2 with the program.
TEST_F(SimulatedPlatformTest, AFailingDeviceHandsBackItsBuffersAndTakesNoMore) {
  RingMemory memory(kBuffers, kFrames * 2);
  OpenStream open = Open(AudioDirection::Output, MakeFormat(22050, 16, 1), memory);
  ASSERT_TRUE(open.stream->Submit(0));
  ASSERT_TRUE(open.stream->Submit(1));
  open.simulated->FailNow({EIO, "unplugged"});
  EXPECT_TRUE(open.stream->Failed());
  EXPECT_EQ(open.stream->Error().code, EIO);
  EXPECT_EQ(open.stream->Error().text, "unplugged");
  EXPECT_TRUE(open.stream->IsDone(0));
  EXPECT_TRUE(open.stream->IsDone(1));
  EXPECT_FALSE(open.stream->Submit(2));
  EXPECT_TRUE(open.stream->IsDone(2));
}

TEST_F(SimulatedPlatformTest, AStartFailureCanBeArranged) {
  RingMemory memory(kBuffers, kFrames * 2);
  OpenStream open = Open(AudioDirection::Input, MakeFormat(22050, 16, 1), memory);
  // Affects Start only: the stream opens normally, and the error is then read from the stream
  // itself.
  open.simulated->FailNextStart({EBUSY, "device is busy"});
  EXPECT_FALSE(open.stream->Start());
  EXPECT_EQ(open.stream->Error().code, EBUSY);
}

// Closing a running input returns all its buffers, including those never filled. The object stays
// usable for queries, but Submit and Start are refused.
TEST_F(SimulatedPlatformTest, ClosingHandsEveryBufferBackAndForgetsTheStream) {
  RingMemory memory(kBuffers, kFrames * 2);
  OpenStream open = Open(AudioDirection::Input, MakeFormat(22050, 16, 1), memory);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(open.stream->Submit(i));
  ASSERT_TRUE(open.stream->Start());
  open.stream->Close();
  for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(open.stream->IsDone(i));
  EXPECT_EQ(platform.Stream(AudioDirection::Input, 0), nullptr);
  EXPECT_FALSE(open.stream->Submit(0));
  EXPECT_FALSE(open.stream->Start());
  // The clock must still be able to advance after the stream has closed; the test passes here
  // simply by returning.
  platform.Advance(kFrames);
}

}  // namespace
