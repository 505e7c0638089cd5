/*
 * Tests DeviceRun, the device side of a run, directly on simulated and rendering platforms,
 * without the execution loop. The tests open devices through DeviceLists, start them with
 * StartOutputs and StartInputs, move the platform's clock by hand and then look at what
 * CheckRunning, PlayOut, Failure and the counts of late buffers report. Two table tests at the
 * level of plain functions check the texts for late buffers and for the progress of a rendering.
 */
#include "kolt/driver/device_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/simulated_platform.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::AudioDirection;
using kolt::DeviceLists;
using kolt::DeviceRun;
using kolt::SimulatedPlatform;

constexpr int kBlock = 32;
constexpr double kRate = 22050.0;

class DeviceRunTest : public testing::Test {
 protected:
  // Turns the device number, which starts at 1, into the platform's index, which starts at 0.
  kolt::SimulatedStream* OutputStream(int number) {
    return platform.Stream(AudioDirection::Output, static_cast<std::size_t>(number - 1));
  }
  kolt::SimulatedStream* InputStream(int number) {
    return platform.Stream(AudioDirection::Input, static_cast<std::size_t>(number - 1));
  }

  // Declared before lists, which is constructed from it.
  SimulatedPlatform platform{{{"default", ""}, {"hw:CARD=X,DEV=0", ""}, {"null", ""}},
                             {{"default", ""}, {"null", ""}}};
  DeviceLists lists{platform};
};

TEST_F(DeviceRunTest, DevicesNeverOpenedArePassedOver) {
  // Output 1 and the other unopened devices stay in the lists, and starting or checking must not
  // fail because of them.
  ASSERT_TRUE(lists.OutputDevice(2)->Open(kBlock, kRate, 2, 0));
  ASSERT_TRUE(lists.InputDevice(1)->Open(kBlock, kRate, 2, 0));
  DeviceRun run(lists, nullptr);
  EXPECT_TRUE(run.StartOutputs());
  EXPECT_TRUE(run.StartInputs());
  EXPECT_TRUE(run.CheckRunning());
  EXPECT_EQ(run.Failure(), "");
  EXPECT_TRUE(lists.OutputDevice(2)->IsStarted());
  EXPECT_TRUE(lists.InputDevice(1)->IsStarted());
  EXPECT_FALSE(lists.OutputDevice(1)->IsStarted());
  // Starting twice is no failure.
  EXPECT_TRUE(run.StartOutputs());
}

struct FailureCase {
  const char* name;
  AudioDirection direction;
  int number;
  bool atStart;  // else while running
  const char* deviceName;
};

TEST_F(DeviceRunTest, AFailedDeviceIsReportedWithItsNameAndThePlatformsReason) {
  const FailureCase cases[] = {
      {"output that cannot start", AudioDirection::Output, 2, true, "hw:CARD=X,DEV=0"},
      {"input that cannot start", AudioDirection::Input, 1, true, "default"},
      {"output that fails while playing", AudioDirection::Output, 3, false, "null"},
      {"input that fails while recording", AudioDirection::Input, 2, false, "null"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform and lists, so a stream that failed in one case cannot affect
    // the next.
    SimulatedPlatform simulated{{{"default", ""}, {"hw:CARD=X,DEV=0", ""}, {"null", ""}},
                                {{"default", ""}, {"null", ""}}};
    DeviceLists devices(simulated);
    const bool output = c.direction == AudioDirection::Output;
    // The two branches have different pointer types; casting one to the base class gives the
    // conditional a common type.
    kolt::WaveDevice* device = output
                                   ? static_cast<kolt::WaveDevice*>(devices.OutputDevice(c.number))
                                   : devices.InputDevice(c.number);
    ASSERT_TRUE(device->Open(kBlock, kRate, 2, 0));
    kolt::SimulatedStream* stream =
        simulated.Stream(c.direction, static_cast<std::size_t>(c.number - 1));
    // The quotes are part of the search, so the name has to appear quoted as in the platform's
    // text.
    const std::string quoted = std::string(1, '"') + c.deviceName + '"';
    const kolt::AudioError error{EIO, "sound device " + quoted + ": the cable was pulled"};
    DeviceRun run(devices, nullptr);
    if (c.atStart) {
      if (output) {
        stream->FailNow(error);
        EXPECT_FALSE(run.StartOutputs());
      } else {
        // The input is the one device open in this case, so starting the outputs has nothing to do
        // and succeeds.
        EXPECT_TRUE(run.StartOutputs());
        stream->FailNextStart(error);
        EXPECT_FALSE(run.StartInputs());
      }
    } else {
      // Both starts and the first check have to succeed, so that the failure below can come from
      // the running stream alone.
      ASSERT_TRUE(run.StartOutputs());
      ASSERT_TRUE(run.StartInputs());
      ASSERT_TRUE(run.CheckRunning());
      stream->FailNow(error);
      EXPECT_FALSE(run.CheckRunning());
    }
    EXPECT_NE(run.Failure().find(quoted), std::string::npos) << run.Failure();
    EXPECT_NE(run.Failure().find("the cable was pulled"), std::string::npos) << run.Failure();
    // The first failure is the one reported.
    const std::string first = run.Failure();
    // The result does not matter here; a second check of a failed device must not replace or
    // extend the text.
    run.CheckRunning();
    EXPECT_EQ(run.Failure(), first);
  }
}

TEST_F(DeviceRunTest, PlayingOutWaitsForEveryBufferHandedOverUnlessTheWaitIsCut) {
  kolt::WaveOutDevice& output = *lists.OutputDevice(1);
  ASSERT_TRUE(output.Open(kBlock, kRate, 2, 0));
  DeviceRun run(lists, nullptr);
  ASSERT_TRUE(run.StartOutputs());
  for (int block = 0; block < 5; ++block) ASSERT_TRUE(output.Process());

  // A key press cuts the wait at once: nothing more is played.
  EXPECT_TRUE(run.PlayOut([] { return false; }));
  EXPECT_TRUE(OutputStream(1)->Played().empty());

  int polls = 0;
  // Five blocks are 160 frames and each poll plays 16, so ten polls are enough; an eleventh would
  // mean that the wait went on after the last buffer.
  EXPECT_TRUE(run.PlayOut([&] {
    ++polls;
    platform.Advance(kBlock / 2);
    return true;
  }));
  EXPECT_EQ(OutputStream(1)->Played().size(), 5u * kBlock * 2);
  EXPECT_EQ(polls, 10);
  EXPECT_TRUE(output.IsPlayedOut());
}

TEST_F(DeviceRunTest, CountsTheBuffersThatCameLateAndKeepsTheCountAfterClosing) {
  kolt::WaveOutDevice& output = *lists.OutputDevice(1);
  ASSERT_TRUE(output.Open(kBlock, kRate, 2, 0));
  DeviceRun run(lists, nullptr);
  ASSERT_TRUE(run.StartOutputs());
  ASSERT_TRUE(output.Process());
  platform.Advance(kBlock);
  ASSERT_TRUE(run.CheckRunning());
  // The one buffer has just been played to its end and no time has passed without sound, so
  // nothing is late yet.
  EXPECT_EQ(run.LateOutputBuffers(), 0u);
  // The device plays on with nothing queued: the next buffer comes late, twice over.
  for (int late = 1; late <= 2; ++late) {
    // This block passes with an empty queue, which makes the buffer handed over next a late one.
    // The second advance plays it and empties the queue again for the next round.
    platform.Advance(kBlock);
    ASSERT_TRUE(output.Process());
    platform.Advance(kBlock);
    ASSERT_TRUE(run.CheckRunning());
    EXPECT_EQ(run.LateOutputBuffers(), static_cast<std::uint64_t>(late));
  }
  // The count has to survive the closing, so that it can still be reported when a run is over.
  output.Close();
  ASSERT_TRUE(run.CheckRunning());
  EXPECT_EQ(run.LateOutputBuffers(), 2u);
  EXPECT_EQ(run.LateInputBuffers(), 0u);
}

TEST_F(DeviceRunTest, AnInputThatOverflowsIsCountedApartFromTheOutputs) {
  kolt::WaveInDevice& input = *lists.InputDevice(1);
  ASSERT_TRUE(input.Open(kBlock, kRate, 2, 0));
  DeviceRun run(lists, nullptr);
  ASSERT_TRUE(run.StartInputs());
  // The device records past all eight buffers before the program takes any back.
  platform.Advance(9 * kBlock);
  ASSERT_TRUE(input.Process());
  ASSERT_TRUE(run.CheckRunning());
  EXPECT_EQ(run.LateInputBuffers(), 1u);
  EXPECT_EQ(run.LateOutputBuffers(), 0u);
}

struct LateTextCase {
  std::uint64_t outputs;
  std::uint64_t inputs;
  const char* expected;
};

TEST(LateBuffersTextTest, SaysHowManyBuffersCameLateAndWhatThatDid) {
  // The table covers one and several buffers, as the noun changes with the number, and both
  // directions together, where outputs come first and the advice about -l appears once at the end.
  // With nothing late the text is empty.
  const LateTextCase cases[] = {
      {0, 0, ""},
      {1, 0,
       "1 output buffer came late: the sound had gaps (a larger block length, -l, gives each "
       "block more time)"},
      {12, 0,
       "12 output buffers came late: the sound had gaps (a larger block length, -l, gives each "
       "block more time)"},
      {3, 2,
       "3 output buffers came late: the sound had gaps; 2 input buffers came late: the recording "
       "lost sound (a larger block length, -l, gives each block more time)"},
      {0, 1,
       "1 input buffer came late: the recording lost sound (a larger block length, -l, gives "
       "each block more time)"},
  };
  for (const LateTextCase& c : cases) {
    EXPECT_EQ(kolt::LateBuffersText(c.outputs, c.inputs), c.expected);
  }
}

TEST_F(DeviceRunTest, ADeviceThatFailsWhilePlayingOutIsReported) {
  kolt::WaveOutDevice& output = *lists.OutputDevice(2);
  ASSERT_TRUE(output.Open(kBlock, kRate, 2, 0));
  DeviceRun run(lists, nullptr);
  ASSERT_TRUE(run.StartOutputs());
  ASSERT_TRUE(output.Process());
  EXPECT_FALSE(run.PlayOut([&] {
    OutputStream(2)->FailNow({ENODEV, "sound device \"hw:CARD=X,DEV=0\" disappeared"});
    // Returning true asks for the wait to go on, so the false from PlayOut can come from the
    // failure alone.
    return true;
  }));
  EXPECT_NE(run.Failure().find("disappeared"), std::string::npos) << run.Failure();
}

TEST(DeviceRunRenderTest, WithoutAnOutputTheGraphsTimeDrivesTheRenderClock) {
  testing_support::ScratchDir scratch;
  for (bool withOutput : {false, true}) {
    SCOPED_TRACE(withOutput ? "with an output" : "without an output");
    kolt::RenderPlatform render(scratch.File("out.wav"), "", {{"default", ""}}, {{"default", ""}});
    DeviceLists devices(render);
    if (withOutput) {
      ASSERT_TRUE(devices.OutputDevice(1)->Open(kBlock, kRate, 2, 0));
    }
    ASSERT_TRUE(devices.InputDevice(1)->Open(kBlock, kRate, 2, 0));
    DeviceRun run(devices, &render);
    EXPECT_TRUE(run.Rendering());
    ASSERT_TRUE(run.StartOutputs());
    ASSERT_TRUE(run.StartInputs());
    // Tells the run that the graph has advanced by 128 frames, about 5.8 ms, which moves the clock
    // when there is no output to do so.
    run.AfterBlock(4 * kBlock, kRate);
    // With an output the clock follows what the output was handed, which is nothing yet.
    EXPECT_DOUBLE_EQ(render.ClockSeconds(), withOutput ? 0.0 : 4 * kBlock / kRate);
    // The input delivers what the clock allows, and no more.
    int recorded = 0;
    while (devices.InputDevice(1)->Process()) ++recorded;
    // Without an output four buffers are filled, yet the first call takes them all and the second
    // finds none. With an output the clock stands at 0 and even the first call finds nothing.
    EXPECT_EQ(recorded, withOutput ? 0 : 1) << "one call services every filled buffer";
  }
}

struct ProgressCase {
  double rendered;
  double elapsed;
  const char* expected;
};

TEST(RenderProgressTest, ShowsSecondsRenderedAndTheSpeed) {
  // The speed is rendered time over elapsed time: 12.5 / 0.25 = 50 and 3 / 6 = 0.5. With no time
  // elapsed there is nothing to divide by, and the speed is left out. The numbers are padded, so
  // 12.5 and 3.0 end in the same column.
  const ProgressCase cases[] = {
      {12.5, 0.25, "Rendered      12.5 s at    50.0 x real time"},
      {0.0, 0.0, "Rendered       0.0 s"},
      {3.0, 6.0, "Rendered       3.0 s at     0.5 x real time"},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(kolt::RenderProgressText(c.rendered, c.elapsed), c.expected);
  }
}

}  // namespace
