/*
 * Runs the execution loop against an in-memory rig and checks when it stops, how it drives devices
 * and keys, and what it prints. A test changes the rig's settings, devices, keys or nodes first
 * and calls Run() last; afterwards it reads the outcome, the captured console text, the call log
 * and the bytes each output received. TimeCovered, FramesToCover and AdaptQuality are also called
 * directly, because the expected block counts and status lines elsewhere rest on their exact
 * limits. Stop times are mostly written as frames divided by the rate, which fixes the number of
 * blocks a run executes.
 */
#include "kolt/driver/execution_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kolt/base/compile_error.h"
#include "kolt/graph/forward_node.h"
#include "loop_rig.h"

namespace {

using kolt::ExecutionEnd;
using testing_support::LoopRig;

// The search resumes one character after the start of a match, not after its end, so overlapping
// matches count separately: "aa" occurs twice in "aaa".
int Count(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// One run of the loop and the block count it must end with. Blocks are never split, so the count
// is seconds × rate divided by blockLength, rounded up.
struct StopCase {
  double seconds;
  double rate;
  std::int32_t blockLength;
  float startTime;
  std::int64_t blocks;  // the fewest blocks whose frames reach seconds × rate
};

class SecondsLimit : public testing::TestWithParam<StopCase> {};

TEST_P(SecondsLimit, StopsOnceTheExecutedBlocksCoverTheTime) {
  const StopCase& c = GetParam();
  LoopRig rig;
  rig.settings.StopSeconds = c.seconds;
  rig.settings.SampleRate = c.rate;
  rig.settings.BlockLength = c.blockLength;
  rig.settings.StartTime = c.startTime;
  testing_support::MemoryWriter& file = rig.AddOutput(8192);
  const kolt::ExecutionOutcome outcome = rig.Run();
  EXPECT_EQ(outcome.end, ExecutionEnd::TimeCovered);
  EXPECT_EQ(outcome.blocksExecuted, c.blocks);
  // A frame takes 2 bytes here. The last block is written in full even where the time ends inside
  // it: the first case asks for 22050 frames and gets 3 × 8192 = 24576, so 49152 bytes.
  EXPECT_EQ(file.data.size(), static_cast<std::size_t>(c.blocks * c.blockLength * 2))
      << "the file holds whole blocks";
}

// The cases lie on both sides of a block's end. At 0.01 s and 22050 Hz the time is 220.5 frames:
// three blocks of 64 give 192, too few, and four give 256. Where the time is exactly one block of
// 8192, or two of 8000, rounding must not add another block.
INSTANTIATE_TEST_SUITE_P(Cases, SecondsLimit,
                         testing::Values(StopCase{1.0, 22050.0, 8192, 0.0f, 3},
                                         StopCase{8192.0 / 22050.0, 22050.0, 8192, 0.0f, 1},
                                         StopCase{0.01, 22050.0, 64, 0.0f, 4},
                                         StopCase{2.0, 8000.0, 8000, 0.0f, 2},
                                         // The start time does not count.
                                         StopCase{2.0, 8000.0, 8000, 2.5f, 2}));

TEST(TimeCovered, NeedsATime) {
  // Over 13 hours of frames still cover nothing when no time is set, so a run without a limit
  // cannot end by its time.
  EXPECT_FALSE(kolt::TimeCovered(1 << 30, 22050.0, std::nullopt));
  EXPECT_FALSE(kolt::TimeCovered(22049, 22050.0, 1.0));
  EXPECT_TRUE(kolt::TimeCovered(22050, 22050.0, 1.0));
}

// The loop compares the frames executed with FramesToCover: it must be the first count that
// TimeCovered accepts, for times that fall on a frame, between frames and on a block.
TEST(TimeCovered, FramesToCoverIsTheFirstCountItAccepts) {
  struct Case {
    double rate;
    double seconds;
  };
  // Several of these times have no exact binary form, so a product that lands slightly beside a
  // whole frame would shift the count by one. The 1e-9 s case is far less than a frame and still
  // needs 1 frame; zero seconds needs none.
  const Case cases[] = {
      {22050.0, 1.0},           {44100.0, 600.0},      {22050.0, 8192.0 / 22050.0},
      {44100.0, 0.01},          {8000.0, 2.0},         {44100.0, 1.0 / 3.0},
      {48000.0, 1e-9},          {11025.0, 123456.789}, {96000.0, 64.0 * 7 / 96000.0},
      {44100.0, 1.0 / 44100.0}, {22050.0, 0.0}};
  for (const Case& c : cases) {
    const std::int64_t frames = kolt::FramesToCover(c.rate, c.seconds);
    EXPECT_TRUE(kolt::TimeCovered(frames, c.rate, c.seconds)) << c.rate << " " << c.seconds;
    // Zero seconds is covered by 0 frames, which has no smaller count to reject.
    if (frames > 0) {
      EXPECT_FALSE(kolt::TimeCovered(frames - 1, c.rate, c.seconds)) << c.rate << " " << c.seconds;
    }
  }
  // INT64_MAX stands for "no end", so the loop can use the same comparison with or without a
  // limit. A time whose frame count exceeds 64 bits must give this value too, since converting
  // such a double to an integer is undefined.
  EXPECT_EQ(kolt::FramesToCover(22050.0, std::nullopt), INT64_MAX);
  EXPECT_EQ(kolt::FramesToCover(22050.0, 1e300), INT64_MAX) << "never covered";
  EXPECT_EQ(kolt::FramesToCover(22050.0, 1.0), 22050);
}

TEST(ExecutionLoop, SeeksToTheStartTimeAt22050SamplesASecondWhateverTheRate) {
  LoopRig rig;
  rig.settings.SampleRate = 8000.0;
  rig.settings.StartTime = 2.5f;
  auto* probe = rig.code.Make<testing_support::ProbeNode>();
  rig.AddOutput(0);
  const kolt::ExecutionOutcome outcome = rig.Run();
  ASSERT_EQ(probe->skipped.size(), 1u);
  // 2.5 s × 22050 = 55125. Using the run's own rate of 8000 would give 20000.
  EXPECT_EQ(probe->skipped[0], 55125);
  // The position carries on from the seek and grows by 64 frames a block, so it is not a count of
  // executed frames alone.
  EXPECT_EQ(rig.code.samplePosition, 55125 + outcome.blocksExecuted * 64);
}

TEST(AdaptQuality, DropsHighQualityAfter41BusyBlocksAndRestoresItAtZero) {
  std::int16_t counter = -8;
  // ClipEnabled is set as well to show that adapting changes no option but HighQuality.
  std::uint16_t options = kolt::ClipEnabled | kolt::HighQuality;
  // False means the block did not have to wait, which raises the counter by one: -8 + 40 = 32.
  // That is still within the limit; the next such block reaches 33 and clears HighQuality.
  for (int block = 1; block <= 40; ++block) kolt::AdaptQuality(counter, options, false);
  EXPECT_EQ(counter, 32);
  EXPECT_TRUE(options & kolt::HighQuality);
  kolt::AdaptQuality(counter, options, false);
  EXPECT_EQ(counter, 33);
  EXPECT_FALSE(options & kolt::HighQuality);
  EXPECT_TRUE(options & kolt::ClipEnabled);
  // Dropping at 33 but restoring only at 0 keeps the quality from flipping back and forth around a
  // single threshold. From 33, 32 waiting blocks lead to 1 and the 33rd to 0.
  for (int block = 1; block <= 32; ++block) kolt::AdaptQuality(counter, options, true);
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(options & kolt::HighQuality) << "only 0 restores it";
  kolt::AdaptQuality(counter, options, true);
  EXPECT_EQ(counter, 0);
  EXPECT_TRUE(options & kolt::HighQuality);
  kolt::AdaptQuality(counter, options, true);
  EXPECT_EQ(counter, 0) << "never below 0";
}

TEST(ExecutionLoop, TheStatusLineShowsTheCounterBeforeEachBlockAdaptsIt) {
  LoopRig rig;
  rig.AddOutput(0);
  rig.settings.AdaptiveQuality = true;
  rig.Run();
  const std::string shown = rig.console.Output();
  // No device makes the loop wait, so the counter rises with each block. The first line must still
  // show the starting value -8, which would be missing if adapting came before printing.
  EXPECT_NE(shown.find("Q:  -8\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Q:  -7\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Q:  -6\r"), std::string::npos) << shown;
  EXPECT_EQ(rig.code.options & kolt::HighQuality, kolt::HighQuality);
}

TEST(ExecutionLoop, WithoutAdaptiveQualityTheCounterStaysAtMinusEight) {
  LoopRig rig;
  rig.AddOutput(0);
  rig.settings.AdaptiveQuality = false;
  // Fifty blocks are more than the 41 that would drop HighQuality, so the option check below would
  // fail if the counter were adapted after all.
  rig.settings.StopSeconds = 64.0 * 50 / 22050.0;
  rig.Run();
  EXPECT_EQ(Count(rig.console.Output(), "Q:  -8\r"), 50);
  EXPECT_EQ(rig.code.options & kolt::HighQuality, kolt::HighQuality);
}

TEST(ExecutionLoop, NoStatusLineInKaraokeModeOrWithoutATerminal) {
  LoopRig karaoke;
  karaoke.AddOutput(0);
  karaoke.settings.KaraokeMode = 2;
  karaoke.Run();
  EXPECT_EQ(karaoke.console.Output(), "");

  LoopRig piped;
  piped.AddOutput(0);
  testing_support::CapturedConsole plain(false);
  // The context is put together by hand because Run() prints to the rig's own console, while this
  // case needs one that is not a terminal.
  kolt::ExecutionContext context{piped.code,    piped.settings,  piped.identifiers, piped.devices,
                                 piped.outputs, plain.Console(), piped.keys,        {},
                                 [] {}};
  kolt::ExecuteProgram(context);
  EXPECT_EQ(plain.Output(), "");
}

TEST(ExecutionLoop, AKeyEndsTheLoopAfterTheBlockAndIsConsumed) {
  LoopRig rig;
  // Without a time limit only the key can end this run.
  rig.settings.StopSeconds.reset();
  testing_support::MemoryWriter& file = rig.AddOutput(100);
  // A block that need not wait polls the keys once, at its end: poll 2 is the end of block 2.
  rig.keys.pressAtPoll = 2;
  const kolt::ExecutionOutcome outcome = rig.Run();
  EXPECT_EQ(outcome.end, ExecutionEnd::KeyPressed);
  EXPECT_EQ(outcome.blocksExecuted, 2);
  EXPECT_EQ(file.data.size(), 2u * 64 * 2);
  EXPECT_EQ(rig.keys.keysRead, 1);
}

// The keys are polled once per block that need not wait, and once per poll of a wait.
TEST(ExecutionLoop, PollsTheKeysOncePerBlockAndWhileItWaits) {
  LoopRig unhindered;
  unhindered.AddOutput(0);
  unhindered.settings.StopSeconds = 64.0 * 20 / 22050.0;
  EXPECT_EQ(unhindered.Run().blocksExecuted, 20);
  // The ends of the first 19 blocks (the last one ends by its time before it polls) and the
  // poll that would consume a key at the end of the run.
  EXPECT_EQ(unhindered.keys.polls, 19 + 1);

  LoopRig waiting;
  waiting.AddDevice(waiting.devices.outputs, "out", true).busyPolls = 3;
  waiting.settings.StopSeconds = 64.0 * 20 / 22050.0;
  EXPECT_EQ(waiting.Run().blocksExecuted, 20);
  // 60 polls while waiting, 19 at block ends and the final one: 80.
  EXPECT_EQ(waiting.keys.polls, 20 * 3 + 19 + 1);
}

TEST(ExecutionLoop, AKeyDuringTheWaitStillLetsTheBlockRun) {
  LoopRig rig;
  rig.settings.StopSeconds.reset();
  // The device stays busy far longer than the test needs, so it is the key at poll 3 that cuts the
  // wait short. The block it was waiting for is still executed and counted before the loop ends.
  rig.AddDevice(rig.devices.outputs, "out", true).busyPolls = 1000000;
  rig.keys.pressAtPoll = 3;
  const kolt::ExecutionOutcome outcome = rig.Run();
  EXPECT_EQ(outcome.blocksExecuted, 1);
  EXPECT_EQ(rig.keys.keysRead, 1);
}

// Every device is started and closed; only the open ones are polled in every block (out2 was
// never opened).
TEST(ExecutionLoop, DrivesTheDevicesInTheirOrder) {
  LoopRig rig;
  // This reference is used after more devices are added, so AddDevice must leave earlier devices
  // where they are in memory.
  testing_support::FakeDevice& first = rig.AddDevice(rig.devices.outputs, "out1", true, 11025.0);
  rig.AddDevice(rig.devices.outputs, "out2", false);
  rig.AddDevice(rig.devices.inputs, "in1", true);
  rig.devices.firstOutput = &first;
  first.busyPolls = 2;
  // The stop time is computed with the device's rate, because that rate replaces the one in the
  // settings. It gives exactly two blocks.
  rig.settings.StopSeconds = 64.0 * 2 / 11025.0;
  rig.settings.AdaptiveQuality = true;
  rig.Run();
  EXPECT_EQ(rig.settings.SampleRate, 11025.0) << "the first opened output sets the rate";
  EXPECT_EQ(rig.code.sampleRate, 11025.0f);
  // Outputs start before the first block and inputs only after it, but within a block and at the
  // close the inputs come first. The whole log is compared, so an extra or missing call fails as
  // well.
  const std::vector<std::string> expected = {
      "start out1 -1", "start out2 -1",  // before the first block
      "process in1",                     // the wait
      "process out1",  "start in1 -1",   // after the first block
      "process in1",   "process out1",   // the second block
      "close in1",     "close out1",    "close out2"};
  EXPECT_EQ(rig.log, expected);
  EXPECT_NE(rig.console.Output().find("Q:  -8\r"), std::string::npos);
  EXPECT_EQ(rig.console.Output().find("Q:  -7\r"), std::string::npos)
      << "a block that waited lowers the counter, which stays at 0 or below";
}

TEST(ExecutionLoop, AnInputWithRecordedBuffersCountsAsAWait) {
  LoopRig rig;
  testing_support::FakeDevice& input = rig.AddDevice(rig.devices.inputs, "in", true);
  input.Record(3);
  rig.settings.AdaptiveQuality = true;
  rig.settings.StopSeconds = 64.0 / 22050.0;
  rig.Run();
  // PrintToString joins the log into one text that Count can search. Three recorded buffers in a
  // single block lead to 4 calls, one more than there are buffers.
  EXPECT_EQ(Count(testing::PrintToString(rig.log), "process in"), 4);
  EXPECT_EQ(rig.code.options & kolt::HighQuality, kolt::HighQuality);
}

TEST(ExecutionLoop, AnOpenDeviceThatDoesNotStartIsReported) {
  LoopRig rig;
  rig.AddDevice(rig.devices.outputs, "never opened", false);
  rig.AddDevice(rig.devices.outputs, "busy", true).failStart = true;
  rig.Run();
  // Comparing the complete error text also proves that the device that was never opened causes no
  // warning.
  EXPECT_EQ(rig.console.Errors(),
            "Warning: Could not start device \"busy\": Device or resource busy\n");
}

TEST(ExecutionLoop, KeepsTheClocksTogetherAndShowsThem) {
  LoopRig rig;
  testing_support::FakeDevice& output = rig.AddDevice(rig.devices.outputs, "out", true, 10000.0);
  testing_support::FakeDevice& input = rig.AddDevice(rig.devices.inputs, "in", true, 10000.0);
  rig.devices.firstOutput = &output;
  rig.devices.firstInput = &input;
  auto* probe = rig.code.Make<testing_support::ProbeNode>();
  input.position = 1.0f;
  output.position = 0.8f;
  // Exactly one block, so the clocks are corrected only once.
  rig.settings.StopSeconds = 64.0 / 10000.0;
  rig.Run();
  // 30 % of the 0.2 s difference, at 10000 Hz.
  ASSERT_EQ(probe->skipped.size(), 1u);
  EXPECT_EQ(probe->skipped[0], 600);
  // The output moves by the same 0.06 s that the node skips: 0.8 + 0.06 = 0.86. The status line
  // keeps the values from before the correction, 1.000 and 0.800 with a difference of 0.200.
  EXPECT_NEAR(output.position, 0.86f, 1e-5);
  EXPECT_NE(rig.console.Output().find("Q:  -8   1.000   0.800   0.200   0.000\r"),
            std::string::npos)
      << rig.console.Output();
}

TEST(ExecutionLoop, ClocksWithinFiftyMillisecondsAreLeftAlone) {
  LoopRig rig;
  testing_support::FakeDevice& output = rig.AddDevice(rig.devices.outputs, "out", true);
  testing_support::FakeDevice& input = rig.AddDevice(rig.devices.inputs, "in", true);
  rig.devices.firstOutput = &output;
  rig.devices.firstInput = &input;
  // A difference of 0.04 s is below the limit, so the output position must stay exactly as set.
  input.position = 1.04f;
  output.position = 1.0f;
  rig.Run();
  EXPECT_FLOAT_EQ(output.position, 1.0f);
}

TEST(ExecutionLoop, AnInputWithoutAnOutputShowsNoClocks) {
  LoopRig rig;
  rig.devices.firstInput = &rig.AddDevice(rig.devices.inputs, "in", true);
  rig.Run();
  // The carriage return directly after the counter shows that no clock columns follow it.
  EXPECT_NE(rig.console.Output().find("Q:  -8\r"), std::string::npos) << rig.console.Output();
}

TEST(ExecutionLoop, APreparationThatFailsIsACompileErrorWithItsMessage) {
  LoopRig rig;
  // More state than the code buffer can address (2^31 bytes), refused before it is taken.
  rig.code.Make<testing_support::ProbeNode>()->extraState = {1 << 30, 1 << 30};
  try {
    rig.Run();
    // Without this a run that throws nothing would pass, since the checks are inside the handler.
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), 2178);
    EXPECT_STREQ(failure.what(), "Program too complex at line 0");
  }
}

TEST(ExecutionLoop, AnUnresolvedForwardNameStopsTheRunBeforeItStarts) {
  LoopRig rig;
  rig.identifiers.Bind("feedback", rig.code.Make<kolt::ForwardNode>());
  try {
    rig.Run();
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), kolt::kErrorUnresolvedForward);
  }
  // Nothing may have been put into the code buffer: the names are checked before any code is
  // built.
  EXPECT_EQ(rig.code.CodeOffset(), 0u);
}

TEST(ExecutionLoop, AFileThatCannotBeWrittenEndsTheRunAndIsReportedOnce) {
  LoopRig rig;
  rig.settings.StopSeconds.reset();
  testing_support::MemoryWriter& failing = rig.AddOutput(1000);
  testing_support::MemoryWriter& other = rig.AddOutput(2000);
  failing.failAtWrite = 2;
  const kolt::ExecutionOutcome outcome = rig.Run();
  EXPECT_EQ(outcome.end, ExecutionEnd::OutputFailed);
  EXPECT_EQ(outcome.blocksExecuted, 3);
  // The failure of one file does not cut the block short for the others: this one holds all three
  // blocks, 384 bytes.
  EXPECT_EQ(other.data.size(), 3u * 64 * 2);
  EXPECT_EQ(rig.console.Errors(), "Could not write file \"out.raw\": No space left on device\n");
}

TEST(ExecutionLoop, ABlockThatCannotBeBuiltEndsTheRunWithItsMessage) {
  LoopRig rig;
  rig.settings.StopSeconds.reset();
  rig.code.Make<testing_support::ProbeNode>()->failBlocks = true;
  const kolt::ExecutionOutcome outcome = rig.Run();
  // Unlike a failed preparation, which throws, a failure while building a block comes back as an
  // outcome with its message on the console. The failed block is not counted.
  EXPECT_EQ(outcome.end, ExecutionEnd::BlockFailed);
  EXPECT_EQ(outcome.blocksExecuted, 0);
  EXPECT_EQ(rig.console.Errors(), "Program too complex\n");
}

}  // namespace
