/*
 * Runs the execution loop over simulated or rendering audio devices and checks how a run ends: by
 * covered time, a key, a failed device or a recording file that cannot be written. DeviceLoop
 * holds the parts of a run; a test opens devices on it, gives its code buffer the matching nodes
 * and then executes. In the simulated tests time moves when the loop pauses between polls, so the
 * poll callback is where a test advances the clock, injects a key or a failure and samples what
 * was played. The last test builds its own parts over a render platform.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/simulated_platform.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/device_run.h"
#include "kolt/driver/execution_loop.h"
#include "kolt/driver/key_source.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wave_in_node.h"
#include "kolt/graph/wave_out_node.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::AudioDirection;
using kolt::ExecutionEnd;

// Frames in a block and in one device buffer; at 22050 Hz a block lasts about 2.9 ms.
constexpr int kBlock = 64;

// Keys pressed after a given number of polls, or never.
class ScriptedKeys : public kolt::KeySource {
 public:
  bool KeyPressed() override { return pressed; }
  int ReadKey() override {
    // Reading takes the key away, so one press is delivered once; with no key waiting the answer
    // is -1.
    const bool was = pressed;
    pressed = false;
    return was ? 'q' : -1;
  }
  bool pressed = false;
};

// A recording file whose writes fail from the second on, as on a full disk.
class FillingWriter : public kolt::SoundFileWriter {
 public:
  void Write(const void*, std::size_t) override {
    // The count goes up before it is tested, so write 1 succeeds and write 2 sets ENOSPC, which
    // then stays set.
    if (++writes > 1) error = ENOSPC;
  }
  void Close() override {}
  bool Ok() const override { return error == 0; }
  int SystemError() const override { return error; }
  const std::string& Path() const override { return path; }

  int writes = 0;
  int error = 0;
  std::string path = "take.raw";
};

// The execution loop over simulated devices, whose clock moves by one block of frames at every
// poll of a wait (or as `onPoll` says), with the device side of a run.
class DeviceLoop {
 public:
  DeviceLoop()
      : platform({{"default", ""}, {"null", ""}}, {{"default", ""}}),
        lists(platform),
        code(samples, kolt::BackendKind::Interpreter) {
    settings.BlockLength = kBlock;
    settings.AdaptiveQuality = false;
  }

  kolt::WaveOutDevice& OpenOutput(int number) {
    kolt::WaveOutDevice& device = *lists.OutputDevice(number);
    EXPECT_TRUE(device.Open(kBlock, 22050, 2, 0));
    // A second call leaves the first device in place, so the order of the calls decides which
    // output counts as first.
    if (lists.FirstOpenedOutput == nullptr) lists.FirstOpenedOutput = &device;
    // The constant 8192 is a quarter of the 16-bit full scale of 32768, so the device is handed
    // something other than silence.
    code.Make<kolt::WaveOutNode>(
        std::vector<kolt::SignalNode*>{code.Make<kolt::ConstantNode>(8192)}, device);
    return device;
  }

  // The context refers to the local devices and run, which therefore have to live until
  // ExecuteProgram returns. The null second argument of DeviceRun means that the run is not a
  // rendering one.
  kolt::ExecutionOutcome Execute() {
    kolt::LoopDevices devices = kolt::DevicesOf(lists);
    kolt::DeviceRun run(lists, nullptr);
    kolt::ExecutionContext context{
        code,        settings,          identifiers, devices,
        outputFiles, console.Console(), keys,        kolt::SystemTickCount,
        {}};
    context.deviceRun = &run;
    context.pauseBetweenPolls = [this] {
      // Counted before the callback, which therefore sees 1 at the first poll. An onPoll replaces
      // the default advance, so it has to move the clock itself or simulated time stands still.
      ++polls;
      if (onPoll) {
        onPoll();
      } else {
        platform.Advance(kBlock);
      }
    };
    return kolt::ExecuteProgram(context);
  }

  kolt::SimulatedStream* OutputStream(int number) {
    // Device numbers start at 1 and the platform's streams at 0.
    return platform.Stream(AudioDirection::Output, static_cast<std::size_t>(number - 1));
  }

  // Declared before lists, which is built from it, as samples is before code: members are
  // initialised in this order and destroyed in the reverse one.
  kolt::SimulatedPlatform platform;
  kolt::DeviceLists lists;
  kolt::SampleMemory samples;
  kolt::CodeBuffer code;
  kolt::RunSettings settings;
  kolt::IdentifierTable identifiers;
  kolt::OutputFiles outputFiles;
  testing_support::CapturedConsole console{false};
  ScriptedKeys keys;
  std::function<void()> onPoll;
  int polls = 0;
};

// Bytes of the constant 0.25 of `blocks` blocks, as the device stores them.
std::size_t BlockBytes(int blocks) {
  // A frame takes two bytes here, so one block is 64 * 2 = 128 bytes and 20 blocks are 2560.
  return static_cast<std::size_t>(blocks) * kBlock * 2;
}

TEST(DeviceLoopTest, ACoveredTimePlaysOutEverythingHandedOverUnlessAKeyCutsItShort) {
  for (bool keyDuringPlayOut : {false, true}) {
    SCOPED_TRACE(keyDuringPlayOut ? "a key during the play-out" : "no key");
    DeviceLoop loop;
    kolt::WaveOutDevice& output = loop.OpenOutput(1);
    kolt::SimulatedStream* stream = loop.OutputStream(1);
    // Twenty blocks are 1280 frames, about 58 ms.
    loop.settings.StopSeconds = 20.0 * kBlock / 22050.0;
    std::size_t played = 0;
    loop.onPoll = [&] {
      // The clock moves by whole blocks here, so played and queued data add up to whole buffers:
      // 12 played and 8 queued make the 20 that cover the time.
      const std::size_t handedOver =
          stream->Played().size() + stream->QueuedCount() * BlockBytes(1);
      if (keyDuringPlayOut && handedOver == BlockBytes(20)) {
        // Returning without an advance leaves `played` at the value of the previous poll, the
        // sound heard before the key.
        loop.keys.pressed = true;
        return;
      }
      loop.platform.Advance(kBlock);
      played = stream->Played().size();
    };
    const kolt::ExecutionOutcome outcome = loop.Execute();
    // The time was covered before the key came, so the key shortens the play-out but does not
    // change the reported end.
    EXPECT_EQ(outcome.end, ExecutionEnd::TimeCovered);
    EXPECT_EQ(outcome.blocksExecuted, 20);
    EXPECT_FALSE(output.IsOpen());
    // The ring keeps eight buffers queued behind the loop: without the play-out they are lost.
    if (keyDuringPlayOut) {
      // Of the 20 blocks handed over, the 8 still queued are dropped, which leaves 12.
      EXPECT_EQ(played, BlockBytes(12));
    } else {
      EXPECT_EQ(played, BlockBytes(20));
    }
    EXPECT_EQ(loop.console.Errors(), "");
  }
}

TEST(DeviceLoopTest, AKeyPressEndsTheRunWithoutPlayingOut) {
  DeviceLoop loop;
  loop.OpenOutput(1);
  kolt::SimulatedStream* stream = loop.OutputStream(1);
  std::size_t played = 0;
  loop.onPoll = [&] {
    loop.platform.Advance(kBlock);
    played = stream->Played().size();
    // The press follows the third advance, so three blocks, 384 bytes, have been played. A
    // play-out would poll and advance further and raise that number.
    if (loop.polls == 3) loop.keys.pressed = true;
  };
  const kolt::ExecutionOutcome outcome = loop.Execute();
  EXPECT_EQ(outcome.end, ExecutionEnd::KeyPressed);
  EXPECT_EQ(played, BlockBytes(3));
  EXPECT_FALSE(loop.keys.pressed) << "the key is consumed";
}

struct FailureCase {
  const char* name;
  bool output;     // else the input device fails
  int failAtPoll;  // 0: the device cannot start
  // The exact number of blocks when the device cannot start, otherwise the upper limit.
  std::int64_t blocks;
};

TEST(DeviceLoopTest, AFailedDeviceIsReportedAndEndsTheRunWithTheDevicesClosed) {
  // A failing output start is expected before any block has run, a failing input start after one.
  // At poll 9 the clock stands at 9 * 16 = 144 frames, two and a quarter blocks; with the eight
  // buffers of the ring that makes 10 blocks, and the limit of 11 leaves room for one more.
  const FailureCase cases[] = {
      {"an output that cannot start", true, 0, 0},
      {"an output that fails while playing", true, 9, 11},
      {"an input that cannot start", false, 0, 1},
      {"an input that fails while recording", false, 9, 11},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceLoop loop;
    kolt::WaveOutDevice& output = loop.OpenOutput(2);
    kolt::WaveInDevice& input = *loop.lists.InputDevice(1);
    ASSERT_TRUE(input.Open(kBlock, 22050, 2, 0));
    loop.lists.FirstOpenedInput = &input;
    loop.code.Make<kolt::WaveInNode>(input);
    kolt::SimulatedStream* failing =
        c.output ? loop.OutputStream(2) : loop.platform.Stream(AudioDirection::Input, 0);
    // The names match the platform's lists: output 2 is "null" and input 1 is "default".
    const kolt::AudioError error{
        ENODEV, c.output ? "sound device \"null\" vanished" : "sound device \"default\" vanished"};
    if (c.failAtPoll == 0) {
      if (c.output) {
        failing->FailNow(error);
      } else {
        failing->FailNextStart(error);
      }
    }
    // A quarter block per poll, so that a wait ends once the input has nothing new.
    loop.onPoll = [&] {
      loop.platform.Advance(kBlock / 4);
      // The failure comes after the advance of the same poll. Polls count from 1, so a case with 0
      // does nothing here.
      if (loop.polls == c.failAtPoll) failing->FailNow(error);
    };
    const kolt::ExecutionOutcome outcome = loop.Execute();
    EXPECT_EQ(outcome.end, ExecutionEnd::DeviceFailed);
    if (c.failAtPoll == 0) {
      EXPECT_EQ(outcome.blocksExecuted, c.blocks);
    } else {
      // The failure is noticed after the block that was running.
      EXPECT_GE(outcome.blocksExecuted, 8);
      EXPECT_LE(outcome.blocksExecuted, c.blocks);
    }
    // The comparison is exact, so the failure has to be printed once and with nothing else.
    EXPECT_EQ(loop.console.Errors(), error.text + "\n");
    // Both devices must be closed, including the one that did not fail.
    EXPECT_FALSE(output.IsOpen());
    EXPECT_FALSE(input.IsOpen());
  }
}

// The recording file is watched with the output files: a write that fails ends the run as an
// output file's does, reported with the file's name.
TEST(DeviceLoopTest, ARecordingFileThatCannotBeWrittenEndsTheRun) {
  DeviceLoop loop;
  loop.OpenOutput(2);
  kolt::WaveInDevice& input = *loop.lists.InputDevice(1);
  ASSERT_TRUE(input.Open(kBlock, 22050, 2, 0));
  loop.lists.FirstOpenedInput = &input;
  // The factory gives every file the failing writer, whatever its path or format.
  kolt::OutputFiles watched([](const std::string&, const kolt::SoundFormat&) {
    return std::make_unique<FillingWriter>();
  });
  std::unique_ptr<kolt::SoundFileWriter> file =
      watched.Create("take.raw", input.RecordingFileFormat());
  ASSERT_NE(file, nullptr);
  // Attach takes the raw pointer and the node below takes the ownership, so this has to come
  // first: after the move `file` is null.
  ASSERT_TRUE(input.Attach(file.get()));
  loop.code.Make<kolt::WaveInNode>(input, std::move(file));
  kolt::LoopDevices devices = kolt::DevicesOf(loop.lists);
  kolt::DeviceRun run(loop.lists, nullptr);
  // Built here and not by Execute, which would pass the loop's own outputFiles and leave `watched`
  // out.
  kolt::ExecutionContext context{
      loop.code, loop.settings,          loop.identifiers, devices,
      watched,   loop.console.Console(), loop.keys,        kolt::SystemTickCount,
      {}};
  context.pauseBetweenPolls = [&] { loop.platform.Advance(kBlock / 4); };
  context.deviceRun = &run;
  const kolt::ExecutionOutcome outcome = kolt::ExecuteProgram(context);
  EXPECT_EQ(outcome.end, ExecutionEnd::OutputFailed);
  EXPECT_NE(loop.console.Errors().find("Could not write file \"take.raw\""), std::string::npos)
      << loop.console.Errors();
  EXPECT_FALSE(input.IsOpen());
}

TEST(DeviceLoopTest, RenderingShowsItsProgressInsteadOfTheStatusLine) {
  testing_support::ScratchDir scratch;
  kolt::RenderPlatform render(scratch.File("out.wav"), "", {{"null", ""}}, {});
  kolt::DeviceLists lists(render);
  kolt::SampleMemory samples;
  kolt::CodeBuffer code(samples, kolt::BackendKind::Interpreter);
  kolt::WaveOutDevice& output = *lists.OutputDevice(1);
  ASSERT_TRUE(output.Open(kBlock, 22050, 2, 0));
  lists.FirstOpenedOutput = &output;
  code.Make<kolt::WaveOutNode>(std::vector<kolt::SignalNode*>{code.Make<kolt::ConstantNode>(1)},
                               output);
  kolt::RunSettings settings;
  settings.BlockLength = kBlock;
  // Ten blocks are 640 frames, about 29 ms of sound.
  settings.StopSeconds = 10.0 * kBlock / 22050.0;
  kolt::IdentifierTable identifiers;
  kolt::OutputFiles outputFiles;
  testing_support::CapturedConsole console(true);
  ScriptedKeys keys;
  kolt::LoopDevices devices = kolt::DevicesOf(lists);
  // Passing the render platform is what makes this a rendering run; the other tests pass null.
  kolt::DeviceRun run(lists, &render);
  kolt::ExecutionContext context{code,        settings,          identifiers, devices,
                                 outputFiles, console.Console(), keys,        kolt::SystemTickCount,
                                 {}};
  context.deviceRun = &run;
  const kolt::ExecutionOutcome outcome = kolt::ExecuteProgram(context);
  EXPECT_EQ(outcome.end, ExecutionEnd::TimeCovered);
  const std::string shown = console.Output();
  EXPECT_NE(shown.find("Rendered "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" x real time"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Load:"), std::string::npos) << shown;
}

}  // namespace
