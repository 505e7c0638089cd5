/*
 * Checks how ALSA device hints are ordered, when the ALSA library is first loaded, and how streams
 * behave on ALSA's "null" device, which needs no sound card. A stream test opens a device on a
 * ring of buffers, submits buffers by index, then polls IsDone and Position through WaitUntil
 * until the expected state is reached. The stream works on memory that the test owns, so the
 * RingMemory has to exist before Open and stay in place while buffers are queued. Buffer sizes and
 * rates are chosen so that a ring is either done within milliseconds or certain to be still queued
 * when the test acts on it.
 */
#include "kolt/audio/alsa_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kolt/audio/alsa_library.h"
#include "kolt/audio/alsa_midi_input.h"
#include "platform_test_support.h"

namespace {

using kolt::AlsaDeviceHint;
using kolt::AlsaPlatform;
using kolt::AudioDeviceInfo;
using kolt::AudioDirection;
using kolt::AudioError;
using kolt::AudioFormat;
using kolt::AudioStream;
using kolt::OrderAlsaDevices;
using testing_support::MakeFormat;
using testing_support::RingMemory;

using Clock = std::chrono::steady_clock;

// Every ring here has this many buffers; DoneInOrder reads exactly this many flags, so a stream
// passed to it must have been opened on a ring of the same count.
constexpr int kBuffers = 8;

// Keeps the order and any duplicates, since those are what the callers compare.
std::vector<std::string> Names(const std::vector<AudioDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const AudioDeviceInfo& device : devices) names.push_back(device.name);
  return names;
}

// Polls until `condition` holds; false if it has not after a generous limit, which only a
// stuck stream reaches.
bool WaitUntil(const std::function<bool()>& condition) {
  // A steady clock, so that setting the system time can neither cut the wait short nor prolong it.
  const auto limit = Clock::now() + std::chrono::seconds(5);
  // The condition runs at least once and again at each poll, so callers also use it to gather
  // observations along the way.
  while (!condition()) {
    if (Clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// How many buffers are done; clears `inOrder` when a later buffer is done before an earlier
// one. The flags are read from the last to the first: one that comes back meanwhile can then
// only make an earlier flag true, never a later one, so the snapshot is in order unless the
// stream is not.
int DoneInOrder(const AudioStream& stream, bool& inOrder) {
  bool seen[kBuffers];
  for (int i = kBuffers - 1; i >= 0; --i) seen[i] = stream.IsDone(i);
  int done = 0;
  while (done < kBuffers && seen[done]) ++done;
  // `done` counts the unbroken run of done buffers from index 0, so a set flag after it is out of
  // order: flags 1, 1, 0, 1 give 2 and clear `inOrder` because of the last. It is never set back
  // to true, so the caller starts with true and can poll repeatedly.
  for (int i = done; i < kBuffers; ++i) inOrder = inOrder && !seen[i];
  return done;
}

// The two flags of a hint are output and input. "default" moves from fourth place to first and
// "null" from second to last, while the others keep their hint order; "front" is listed twice but
// appears once, and only for output.
TEST(AlsaDeviceOrder, DefaultFirstNullLastEachNameOnceAndOnlyItsDirection) {
  const std::vector<AlsaDeviceHint> hints = {
      {"sysdefault:CARD=PCH", "Default Audio Device", true, true},
      {"null", "Discard all samples", true, true},
      {"front:CARD=PCH,DEV=0", "Front output", true, false},
      {"default", "Default ALSA Output", true, true},
      {"dsnoop:CARD=PCH,DEV=0", "Direct sample snooping", false, true},
      {"front:CARD=PCH,DEV=0", "Front output", true, false},
      {"hw:CARD=PCH,DEV=0", "Direct hardware", true, true},
  };
  EXPECT_EQ(Names(OrderAlsaDevices(hints, AudioDirection::Output)),
            (std::vector<std::string>{"default", "sysdefault:CARD=PCH", "front:CARD=PCH,DEV=0",
                                      "hw:CARD=PCH,DEV=0", "null"}));
  EXPECT_EQ(Names(OrderAlsaDevices(hints, AudioDirection::Input)),
            (std::vector<std::string>{"default", "sysdefault:CARD=PCH", "dsnoop:CARD=PCH,DEV=0",
                                      "hw:CARD=PCH,DEV=0", "null"}));
  EXPECT_EQ(OrderAlsaDevices(hints, AudioDirection::Output).front().description,
            "Default ALSA Output");
}

// "null" is supplied even when there are no hints at all, description included, so device index 0
// exists in both directions.
TEST(AlsaDeviceOrder, WithoutSoundNullIsDeviceOne) {
  const std::vector<AlsaDeviceHint> onlyNull = {{"null", "Discard all samples", true, true}};
  for (const auto& hints : {onlyNull, std::vector<AlsaDeviceHint>{}}) {
    for (AudioDirection direction : {AudioDirection::Output, AudioDirection::Input}) {
      const auto devices = OrderAlsaDevices(hints, direction);
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_EQ(devices[0].name, "null");
      EXPECT_FALSE(devices[0].description.empty());
    }
  }
}

// Runs on whatever devices the machine has, so it checks only rules that hold for any list;
// "default" may be absent, but when present it must come first.
TEST(AlsaDeviceOrder, TheSystemListEndsWithNullAndNamesNoDeviceTwice) {
  AlsaPlatform platform;
  for (AudioDirection direction : {AudioDirection::Output, AudioDirection::Input}) {
    const std::vector<std::string> names = Names(platform.Devices(direction));
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "null");
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    const auto defaultAt = std::find(names.begin(), names.end(), "default");
    if (defaultAt != names.end()) {
      EXPECT_EQ(defaultAt, names.begin());
    }
  }
}

// In a process of its own (the test program run again for this test alone), so that no other
// test has loaded the library before: making the platform and naming devices by list leaves it
// out; the device list, a stream or the MIDI input list brings it in.
TEST(AlsaLibrary, IsLoadedOnlyWhenADeviceIsFirstNeeded) {
  // The "fast" style would only fork, and the child would inherit a library that an earlier test
  // had loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each way out has its own exit code: 2 when the library was there before anything ran, 3 when
  // making a platform loaded it, 4 when `use` did not load it, 5 when the stream below could not
  // be opened.
  const auto firstUse = [](const std::function<void()>& use) {
    if (kolt::AlsaLibraryInProcess()) std::_Exit(2);
    AlsaPlatform lazy;
    AlsaPlatform given{{{"null", ""}}, {{"null", ""}}};
    if (kolt::AlsaLibraryInProcess()) std::_Exit(3);
    use();
    std::_Exit(kolt::AlsaLibraryInProcess() && kolt::AlsaLibraryLoaded() ? 0 : 4);
  };
  EXPECT_EXIT(firstUse([] { AlsaPlatform().Devices(AudioDirection::Output); }),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(firstUse([] {
                AlsaPlatform platform{{{"null", ""}}, {{"null", ""}}};
                RingMemory memory(kBuffers, 64);
                AudioError error;
                // The returned stream is dropped at once, since opening it is enough to need the
                // library.
                if (!platform.Open(AudioDirection::Output, 0, MakeFormat(8000, 8, 1), memory.Ring(),
                                   error)) {
                  std::_Exit(5);
                }
              }),
              testing::ExitedWithCode(0), "");
  EXPECT_EXIT(firstUse([] { kolt::ListAlsaMidiInputs(); }), testing::ExitedWithCode(0), "");
}

class AlsaNullTest : public testing::Test {
 protected:
  // Uses EXPECT because ASSERT cannot return from a function with a result; callers must therefore
  // assert on the stream before using it.
  std::unique_ptr<AudioStream> OpenNull(AudioDirection direction, const AudioFormat& format,
                                        RingMemory& memory) {
    AudioError error;
    auto stream = platform.Open(direction, 0, format, memory.Ring(), error);
    EXPECT_TRUE(stream) << error.text;
    return stream;
  }

  // The lists are given for output and input, so index 0 is the null device in both and no system
  // list is consulted.
  AlsaPlatform platform{{{"null", ""}}, {{"null", ""}}};
};

TEST_F(AlsaNullTest, OutputBuffersComeBackInOrderNoFasterThanTheRate) {
  const AudioFormat format = MakeFormat(48000, 16, 2);
  constexpr std::size_t kFrames = 48;
  // Four bytes per frame, two channels of 16 bits; 48 frames at 48000 Hz last 1 ms, so the whole
  // ring takes about 8 ms.
  RingMemory memory(kBuffers, kFrames * 4);
  auto stream = OpenNull(AudioDirection::Output, format, memory);
  ASSERT_TRUE(stream);
  for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(stream->IsDone(i));
  // Taken before the first Submit, so the measured time can only be longer than the playing time
  // and the pace check cannot fail by chance.
  const auto start = Clock::now();
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(stream->Submit(i));

  std::uint64_t lastPosition = 0;
  bool inOrder = true;
  bool monotonic = true;
  bool paced = true;
  ASSERT_TRUE(WaitUntil([&] {
    // Read before the clock below for the same reason: a delay between the two only loosens the
    // limit.
    const std::uint64_t position = stream->Position();
    const int done = DoneInOrder(*stream, inOrder);
    monotonic = monotonic && position >= lastPosition;
    lastPosition = position;
    // Never ahead of the real time that has passed, by more than one buffer.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    paced = paced && static_cast<double>(position) <= elapsed * format.rate + kFrames;
    // The last buffer being done is not enough; waiting for the played-out state as well makes the
    // position checked below final.
    return done == kBuffers && stream->IsPlayedOut();
  }));
  EXPECT_TRUE(inOrder) << "a later buffer came back before an earlier one";
  EXPECT_TRUE(monotonic);
  EXPECT_TRUE(paced) << "the null device ran ahead of its rate";
  EXPECT_EQ(stream->Position(), kBuffers * kFrames);
  EXPECT_FALSE(stream->Failed());
  // Running dry at the end is not late in itself; only a buffer submitted afterwards counts, as
  // the next test shows.
  EXPECT_EQ(stream->LateCount(), 0u);
}

TEST_F(AlsaNullTest, ABufferAfterTheDeviceRanDryCountsAsLate) {
  RingMemory memory(kBuffers, 32);
  auto stream = OpenNull(AudioDirection::Output, MakeFormat(96000, 8, 1), memory);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Submit(0));
  // Both conditions are needed: a second buffer sent before the device has run dry would arrive in
  // time and not be counted.
  ASSERT_TRUE(WaitUntil([&] { return stream->IsDone(0) && stream->IsPlayedOut(); }));
  ASSERT_TRUE(stream->Submit(1));
  ASSERT_TRUE(WaitUntil([&] { return stream->IsDone(1); }));
  EXPECT_EQ(stream->LateCount(), 1u);
  // Two buffers of 32 one-byte frames: the position carries on across the gap and does not count
  // the idle time.
  EXPECT_EQ(stream->Position(), 64u);
}

TEST_F(AlsaNullTest, ResetHandsBackEveryBufferAtOnceAndPlayingGoesOn) {
  const AudioFormat format = MakeFormat(8000, 16, 1);
  constexpr std::size_t kFrames = 400;  // 50 ms each: the ring is far from played out
  RingMemory memory(kBuffers, kFrames * 2);
  auto stream = OpenNull(AudioDirection::Output, format, memory);
  ASSERT_TRUE(stream);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(stream->Submit(i));
  // Makes sure that playing is under way, so that the reset interrupts a running stream and not
  // one yet to begin.
  ASSERT_TRUE(WaitUntil([&] { return stream->Position() > 0; }));
  ASSERT_TRUE(stream->Reset());
  for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(stream->IsDone(i)) << i;
  EXPECT_EQ(stream->Position(), 0u);
  EXPECT_TRUE(stream->IsPlayedOut());

  RingMemory small(kBuffers, 16);
  stream->Close();
  stream = OpenNull(AudioDirection::Output, MakeFormat(96000, 16, 1), small);
  ASSERT_TRUE(stream);
  // A reset with nothing submitted must succeed too and leave the stream usable.
  ASSERT_TRUE(stream->Reset());
  // Index 3 comes first on purpose: playing follows the order of submission and need not begin at
  // buffer 0.
  ASSERT_TRUE(stream->Submit(3));
  ASSERT_TRUE(WaitUntil([&] { return stream->IsDone(3); })) << "plays again after a reset";
  EXPECT_EQ(stream->Position(), 8u);
}

TEST_F(AlsaNullTest, StopHoldsThePositionAndStartGoesOn) {
  RingMemory memory(kBuffers, 2 * 200);
  auto stream = OpenNull(AudioDirection::Output, MakeFormat(8000, 16, 1), memory);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Submit(0));
  ASSERT_TRUE(stream->Submit(1));
  ASSERT_TRUE(WaitUntil([&] { return stream->Position() > 0; }));
  ASSERT_TRUE(stream->Stop());
  const std::uint64_t held = stream->Position();
  // A running stream would advance by about 40 frames in 5 ms at 8000 Hz, enough to show in the
  // position.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stream->Position(), held);
  EXPECT_FALSE(stream->IsDone(1));
  ASSERT_TRUE(stream->Start());
  ASSERT_TRUE(WaitUntil([&] { return stream->IsDone(1); }));
  // Both buffers of 200 frames are counted in full, so the stop neither lost nor repeated frames.
  EXPECT_EQ(stream->Position(), 400u);
}

TEST_F(AlsaNullTest, InputRecordsSilenceIntoTheQueuedBuffersOnceStarted) {
  constexpr std::size_t kFrames = 40;
  RingMemory memory(kBuffers, kFrames);
  // A value other than silence, so that memory the stream never wrote is told apart from recorded
  // silence.
  for (int i = 0; i < kBuffers; ++i) memory.Fill(i, 0x11);
  auto stream = OpenNull(AudioDirection::Input, MakeFormat(96000, 8, 1), memory);
  ASSERT_TRUE(stream);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(stream->Submit(i));
  // At 96000 Hz 2 ms are 192 frames, more than four buffers of 40, so recording that began too
  // early would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(stream->IsDone(0)) << "nothing is recorded before Start";
  EXPECT_EQ(stream->Position(), 0u);
  ASSERT_TRUE(stream->Start());

  bool inOrder = true;
  ASSERT_TRUE(WaitUntil([&] { return DoneInOrder(*stream, inOrder) == kBuffers; }));
  EXPECT_TRUE(inOrder);
  for (int i = 0; i < kBuffers; ++i) {
    EXPECT_EQ(stream->RecordedBytes(i), kFrames);
    // Unsigned 8-bit samples have their midpoint at 0x80, so silence is not zero.
    EXPECT_EQ(memory.Contents(i), std::vector<std::uint8_t>(kFrames, 0x80)) << "8-bit silence";
  }
  EXPECT_EQ(stream->Position(), kBuffers * kFrames);

  ASSERT_TRUE(stream->Submit(0));
  ASSERT_TRUE(stream->Submit(1));
  // The two buffers may or may not have been filled by now; the reset must hand them back either
  // way and take the position from 320 to 0.
  ASSERT_TRUE(stream->Reset());
  EXPECT_TRUE(stream->IsDone(0));
  EXPECT_TRUE(stream->IsDone(1));
  EXPECT_EQ(stream->Position(), 0u);
}

TEST_F(AlsaNullTest, ClosingWithQueuedBuffersReturnsThemAndFreesTheDevice) {
  // Each buffer lasts 100 ms, so most of the ring is still queued when Close is called.
  RingMemory memory(kBuffers, 2 * 800);
  auto stream = OpenNull(AudioDirection::Output, MakeFormat(8000, 16, 1), memory);
  ASSERT_TRUE(stream);
  for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(stream->Submit(i));
  stream->Close();
  for (int i = 0; i < kBuffers; ++i) EXPECT_TRUE(stream->IsDone(i));
  EXPECT_FALSE(stream->Submit(0));
  AudioError error;
  // The closed stream object still exists here, so it is Close that must free the device, not the
  // destructor.
  EXPECT_TRUE(
      platform.Open(AudioDirection::Output, 0, MakeFormat(8000, 16, 1), memory.Ring(), error))
      << error.text;
}

TEST(AlsaPlatform, AnUnknownDeviceNameFailsWithTheSystemsReason) {
  AlsaPlatform platform({{"kolt-no-such-device", ""}}, {{"kolt-no-such-device", ""}});
  RingMemory memory(kBuffers, 64);
  for (AudioDirection direction : {AudioDirection::Output, AudioDirection::Input}) {
    AudioError error;
    // A failed Open returns null and fills `error` with a positive code and a text that names the
    // device.
    EXPECT_EQ(platform.Open(direction, 0, MakeFormat(22050, 16, 1), memory.Ring(), error), nullptr);
    EXPECT_GT(error.code, 0);
    EXPECT_NE(error.text.find("kolt-no-such-device"), std::string::npos) << error.text;
  }
}

}  // namespace
