#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/sample_node.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::CodeBuffer;
using kolt::SampleNode;
using source_harness::Probe;
using source_harness::Values32;

struct TriggerAt {
  int block;
  std::int32_t time;
  bool start;
};

struct StepChange {
  int block;
  std::int32_t time;
  std::int32_t step;
};

struct Scenario {
  std::string name;
  std::vector<std::uint8_t> data;
  int bytesPerSample = 1;
  int channels = 1;
  int channel = 0;  // 0-based
  std::int32_t loop = -1;
  std::int32_t step = 65536;
  bool variableStep = false;
  std::vector<StepChange> stepChanges;
  bool highQuality = false;
  std::vector<TriggerAt> triggers;
  int blocks = 3;
  int blockLength = 16;
  std::int32_t holdSamples = 1;
  kolt::RebuildMode rebuild = kolt::RebuildMode::Checked;
};

Scenario Named(const char* name) {
  Scenario s;
  s.name = name;
  return s;
}

std::int32_t FrameCount(const Scenario& s) {
  return static_cast<std::int32_t>(s.data.size()) / (s.bytesPerSample * s.channels);
}

// A model of the sample node, sample by sample: triggers apply before the sample at their
// time; the fetch (0 at or beyond the end threshold, interpolated for 8-bit samples in high
// quality away from the constant step 1.0) comes before the advance of the 48-bit position and
// the loop test. A block in which the sample is silent at its start and not started has no code,
// so its position stays.
std::vector<std::int32_t> Model(const Scenario& s) {
  const std::int32_t frameBytes = s.bytesPerSample * s.channels;
  const std::int32_t frames = FrameCount(s);
  const std::uint32_t end = static_cast<std::uint32_t>(std::max(0, frames - frameBytes));
  const std::int32_t loop = s.loop >= static_cast<std::int32_t>(end) ? -1 : s.loop;
  std::uint64_t position = std::uint64_t{SampleNode::kStoppedFrame} << 16;
  std::int32_t step = s.step;
  std::vector<std::int32_t> out;
  auto frameOf = [&] { return static_cast<std::uint32_t>(position >> 16); };
  auto byteAt = [&](std::uint32_t frame) {
    return static_cast<std::int8_t>(s.data[frame * frameBytes + s.channel * s.bytesPerSample]);
  };
  for (int block = 0; block < s.blocks; ++block) {
    bool started = false;
    for (const TriggerAt& t : s.triggers) {
      if (t.block == block && t.start) started = true;
      if (t.block == block && t.time == 0) {
        position = std::uint64_t{t.start ? 0u : SampleNode::kStoppedFrame} << 16;
      }
    }
    const bool silent = frameOf() >= end && !started;
    for (int i = 0; i < s.blockLength; ++i) {
      for (const TriggerAt& t : s.triggers) {
        if (t.block == block && t.time == i && i > 0) {
          position = std::uint64_t{t.start ? 0u : SampleNode::kStoppedFrame} << 16;
        }
      }
      for (const StepChange& c : s.stepChanges) {
        if (c.block == block && c.time == i) step = c.step;
      }
      if (silent) {
        out.push_back(0);
        continue;
      }
      const std::uint32_t frame = frameOf();
      std::int32_t value = 0;
      if (frame < end) {
        const bool unitStep = !s.variableStep && s.step == 65536;
        if (s.bytesPerSample == 2) {
          const std::size_t at = frame * frameBytes + s.channel * 2;
          value = static_cast<std::int16_t>(s.data[at] | s.data[at + 1] << 8);
        } else if (s.highQuality && !unitStep) {
          const std::int32_t cur = byteAt(frame);
          const std::int32_t d = static_cast<std::int8_t>(byteAt(frame + 1) - cur);
          const std::int32_t f = static_cast<std::uint16_t>(position) >> 9;
          value = static_cast<std::int16_t>(cur * 256 + 2 * d * f);
        } else {
          value = byteAt(frame) * 256;
        }
      }
      out.push_back(value);
      if (step > 0) position = (position + static_cast<std::uint32_t>(step)) & 0xFFFFFFFFFFFFull;
      if (loop >= 0 && static_cast<std::int32_t>(frameOf()) >= static_cast<std::int32_t>(end)) {
        position = (std::uint64_t{static_cast<std::uint32_t>(loop)} << 16) | (position & 0xFFFF);
      }
    }
  }
  return out;
}

graph_harness::Outcome RunScenario(const Scenario& s) {
  RunSettings settings;
  settings.blocks = s.blocks;
  settings.blockLength = s.blockLength;
  settings.holdSamples = s.holdSamples;
  settings.rebuild = s.rebuild;
  settings.options = s.highQuality ? CodeBuffer::kHighQuality : 0;
  return RunBoth(
      [&](Graph& graph) {
        const kolt::SampleHandle handle = source_harness::StoreSample(graph, s.data);
        kolt::SignalNode* step = nullptr;
        if (s.variableStep) {
          auto* value = graph.buffer.Make<kolt::MidiValueNode>(s.step);
          for (const StepChange& c : s.stepChanges) graph.Change(value, c.block, c.time, c.step);
          step = value;
        } else {
          step = graph.Raw(s.step);
        }
        auto* sample = graph.buffer.Make<SampleNode>(s.bytesPerSample, s.channels, step, handle,
                                                     FrameCount(s), s.loop);
        Probe(graph, graph.buffer.Make<kolt::SampleChannelNode>(sample, s.channel));
        graph.Script([sample, &s](int block) {
          for (const TriggerAt& t : s.triggers) {
            if (t.block == block) sample->Trigger(t.start, t.time);
          }
        });
      },
      settings);
}

std::vector<std::uint8_t> Signed8(const std::vector<int>& values) {
  std::vector<std::uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  return bytes;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> list;
  {
    Scenario s = Named("silent until a start inside the second block");
    s.data =
        source_harness::Bytes16({100, -200, 300, -400, 500, 600, 700, 800, 900, 1000, 1100, 1200});
    s.bytesPerSample = 2;
    s.triggers = {{1, 5, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("interpolated 8-bit at half speed");
    s.data = Signed8({0, 64, -64, 10, 127, -128, 5, 5, 0, 33, -7, 90});
    s.step = 32768;
    s.highQuality = true;
    s.triggers = {{0, 0, true}};
    list.push_back(s);
  }
  {
    Scenario s = list.back();
    s.name = "8-bit at half speed without high quality";
    s.highQuality = false;
    list.push_back(s);
  }
  {
    Scenario s = list.back();
    s.name = "8-bit at the constant step 1.0 in high quality";
    s.step = 65536;
    s.highQuality = true;
    list.push_back(s);
  }
  {
    Scenario s = Named("stereo 8-bit, channel 2");
    s.data = Signed8({1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7, 8, -8, 9, -9, 10, -10});
    s.channels = 2;
    s.channel = 1;
    s.triggers = {{0, 3, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("stereo 16-bit at 1.5, both channels' second");
    std::vector<std::int16_t> words;
    for (int i = 0; i < 40; ++i) words.push_back(static_cast<std::int16_t>(i * 1000 - 20000));
    s.data = source_harness::Bytes16(words);
    s.bytesPerSample = 2;
    s.channels = 2;
    s.channel = 1;
    s.step = 98304;
    s.highQuality = true;
    s.triggers = {{0, 0, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("looping mono 8-bit");
    s.data = Signed8({10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    s.loop = 3;
    s.triggers = {{0, 0, true}};
    s.blocks = 4;
    s.blockLength = 7;
    list.push_back(s);
  }
  {
    Scenario s = list.back();
    s.name = "looping at 0.7 interpolated, stopped inside a block";
    s.step = 45875;
    s.highQuality = true;
    s.triggers = {{0, 0, true}, {2, 4, false}};
    list.push_back(s);
  }
  {
    Scenario s = list.back();
    s.name = "looping, started inside a block after silence";
    s.triggers = {{1, 4, true}};
    list.push_back(s);
  }
  {
    Scenario s = list.back();
    s.name = "looping, stopped at the start of a block, restarted later";
    s.triggers = {{0, 0, true}, {1, 0, false}, {2, 3, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("variable step through a control value");
    s.data = RandomBytes(200, 5);
    s.variableStep = true;
    s.step = 70000;
    s.stepChanges = {{0, 9, 20000}, {1, 3, 131072}, {2, 0, 65536}, {2, 10, 100000}};
    s.highQuality = true;
    s.triggers = {{0, 2, true}};
    s.blocks = 4;
    s.blockLength = 20;
    list.push_back(s);
  }
  {
    Scenario s = Named("looping at a step that varies, wrapping to its loop frame");
    s.data = RandomBytes(50, 12);
    s.loop = 20;
    s.variableStep = true;
    s.step = 70000;
    s.stepChanges = {{0, 5, 450000}, {1, 2, 30000}, {2, 7, 700000}};
    s.highQuality = true;
    s.triggers = {{0, 0, true}};
    s.blocks = 4;
    s.blockLength = 20;
    list.push_back(s);
  }
  {
    Scenario s = Named("a step of whole frames jumps past the end");
    s.data = RandomBytes(30, 6);
    s.step = 3 * 65536;
    s.triggers = {{0, 0, true}, {1, 2, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("looping with a large step wraps to its loop frame");
    s.data = RandomBytes(50, 7);
    s.loop = 20;
    s.step = 9 * 65536 + 12345;
    s.highQuality = true;
    s.triggers = {{0, 1, true}};
    list.push_back(s);
  }
  {
    Scenario s = Named("plays unguarded until the block that could reach the end");
    s.data = RandomBytes(100, 8);
    s.triggers = {{0, 0, true}};
    s.blocks = 8;
    list.push_back(s);
  }
  {
    Scenario s = Named("unguarded at 1.5, interpolated, over blocks of 5");
    s.data = RandomBytes(71, 10);
    s.step = 98304;
    s.highQuality = true;
    s.triggers = {{1, 0, true}};
    s.blocks = 12;
    s.blockLength = 5;
    list.push_back(s);
  }
  return list;
}

TEST(SampleNodeTest, PlaybackFollowsTheModelsPositionAndFetch) {
  for (const Scenario& s : Scenarios()) {
    const auto outcome = RunScenario(s);
    ASSERT_EQ(outcome.prepareStatus, 0) << s.name;
    EXPECT_EQ(Values32(outcome), Model(s)) << s.name;
  }
}

TEST(SampleNodeTest, HalfSpeedInterpolationOfZeroAndSixtyFour) {
  Scenario s = Named("0 and 64");
  s.data = Signed8({0, 64, 64, 64});
  s.step = 32768;
  s.highQuality = true;
  s.triggers = {{0, 0, true}};
  s.blocks = 1;
  s.blockLength = 3;
  const auto outcome = RunScenario(s);
  EXPECT_EQ(Values32(outcome), (std::vector<std::int32_t>{0, 8192, 16384}));
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "MultiplyShift"), 1);
}

// The interpolation takes next - cur to 8 bits only where a pair of frames it reads differs by
// more: below -128 or above 127, counted up to the frame after E - 1 and no further; and only
// there wraps its result to 16 bits, which lies between cur × 256 and next × 256 otherwise.
TEST(SampleNodeTest, TheDifferenceIsSignExtendedOnlyWhereAPairOfFramesNeedsIt) {
  struct DifferenceCase {
    std::string name;
    std::vector<int> data;
    int channels;
    int channel;
    int signExtensions;
  };
  const std::vector<DifferenceCase> cases = {
      {"every difference within 8 bits", {0, 127, 0, -128, -1, 126, 10, 20}, 1, 0, 0},
      {"128 up once", {0, 10, -118, 10, 20, 30, 40, 50}, 1, 0, 1},
      {"129 down at the last pair read", {0, 10, 20, 30, 40, 50, 100, -29}, 1, 0, 1},
      {"differences of -128 and 127", {127, 0, 127, -1, -128, -1, 126, -1}, 1, 0, 0},
      // Stereo: E = 2 frames before the end, so the last pair read is frames 1 and 2.
      {"stereo, the jump after the last pair read", {0, 0, 1, 100, 2, -100, -127, 0}, 2, 0, 0},
      {"stereo, the other channel's jump", {0, 0, 1, 100, 2, -100, -127, 0}, 2, 1, 1},
  };
  for (const DifferenceCase& c : cases) {
    Scenario s = Named(c.name.c_str());
    s.data = Signed8(c.data);
    s.channels = c.channels;
    s.channel = c.channel;
    s.step = 40000;
    s.highQuality = true;
    s.triggers = {{0, 0, true}};
    s.blocks = 2;
    s.blockLength = 5;
    const auto outcome = RunScenario(s);
    EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "SignExtend8"), c.signExtensions)
        << c.name;
    EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "SignExtend16"), c.signExtensions)
        << c.name;
    EXPECT_EQ(Values32(outcome), Model(s)) << c.name;
  }
}

// The step adds to the whole position slot in one operation, whether it varies or not, except
// where a constant step of a looping sample leaves the new frame number for the loop test: that
// keeps the separate fraction and frame updates.
TEST(SampleNodeTest, TheStepAddsToTheWholePositionUnlessTheLoopTestWantsTheFrame) {
  struct AdvanceCase {
    const char* name;
    bool variableStep;
    std::int32_t loop;
    std::vector<int> wholeAdds;  // per block
  };
  const AdvanceCase cases[] = {
      {"varying in block 1", true, -1, {1, 1, 1}},
      {"constant", false, -1, {1, 1, 1}},
      {"constant, looping", false, 20, {0, 0, 0}},
      {"varying in block 1, looping", true, 20, {0, 1, 0}},
  };
  for (const AdvanceCase& c : cases) {
    Scenario s = Named(c.name);
    s.data = RandomBytes(400, 13);
    s.variableStep = c.variableStep;
    s.loop = c.loop;
    s.step = 70000;
    if (c.variableStep) s.stepChanges = {{1, 6, 100000}};
    s.triggers = {{0, 0, true}};
    s.blocks = 3;
    const auto outcome = RunScenario(s);
    EXPECT_EQ(Values32(outcome), Model(s)) << c.name;
    for (std::size_t block = 0; block < c.wholeAdds.size(); ++block) {
      EXPECT_EQ(graph_harness::CountOps(outcome.listings[block], "AddToMemory64"),
                c.wholeAdds[block])
          << c.name << ", block " << block;
      EXPECT_EQ(graph_harness::CountOps(outcome.listings[block], "Store16"), 1 - c.wholeAdds[block])
          << c.name << ", block " << block;
    }
  }
}

TEST(SampleNodeTest, NoInterpolationAtTheUnitStepNorForSixteenBits) {
  for (const auto& [bytes, step] :
       std::vector<std::pair<int, std::int32_t>>{{1, 65536}, {2, 32768}}) {
    Scenario s = Named("plain");
    s.data = RandomBytes(64, 3);
    s.bytesPerSample = bytes;
    s.step = step;
    s.highQuality = true;
    s.triggers = {{0, 0, true}};
    s.blocks = 1;
    const auto outcome = RunScenario(s);
    EXPECT_EQ(graph_harness::CountOps(outcome.listings[0], "MultiplyShift"), 0) << bytes;
    EXPECT_EQ(Values32(outcome), Model(s));
  }
}

TEST(SampleNodeTest, StereoEightBitChannelTwoIsTheOddByteShiftedBy8) {
  Scenario s = Named("stereo");
  s.data = Signed8({11, -21, 12, -22, 13, -23, 14, -24, 15, -25, 16, -26});
  s.channels = 2;
  s.channel = 1;
  s.triggers = {{0, 0, true}};
  s.blocks = 1;
  s.blockLength = 4;
  EXPECT_EQ(Values32(RunScenario(s)),
            (std::vector<std::int32_t>{-21 * 256, -22 * 256, -23 * 256, -24 * 256}));
}

// A mono 16-bit sample of 1000 frames without a loop has E = 998: at frame 998 the channel
// yields 0 and in the next block the sample is the constant 0, with no fetch in the code.
TEST(SampleNodeTest, EndThresholdSilencesAndFoldsTheNextBlock) {
  std::vector<std::int16_t> words(1000);
  for (int i = 0; i < 1000; ++i)
    words[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i + 1);
  Scenario s = Named("1000 frames");
  s.data = source_harness::Bytes16(words);
  s.bytesPerSample = 2;
  s.triggers = {{0, 0, true}};
  s.blocks = 3;
  s.blockLength = 500;
  const auto outcome = RunScenario(s);
  const std::vector<std::int32_t> values = Values32(outcome);
  ASSERT_EQ(values.size(), 1500u);
  EXPECT_EQ(values[997], 998);
  EXPECT_EQ(values[998], 0);
  EXPECT_EQ(values[999], 0);
  EXPECT_EQ(values, Model(s));
  EXPECT_GT(graph_harness::CountOps(outcome.listings[1], "Load A, i16[M"), 0);
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[2], "Load A, i16[M"), 0);
  EXPECT_EQ(graph_harness::CountOps(outcome.listings[2], "AddToMemory"), 0);

  Graph graph(kolt::BackendKind::Interpreter);
  auto* sample = graph.buffer.Make<SampleNode>(2, 1, graph.Raw(65536), 0, 1000, -1);
  EXPECT_EQ(sample->EndThreshold(), 998);
  auto* stereo = graph.buffer.Make<SampleNode>(2, 2, graph.Raw(65536), 0, 1000, 996);
  EXPECT_EQ(stereo->EndThreshold(), 996);
  EXPECT_FALSE(stereo->Loops()) << "a loop frame not below E is no loop";
}

// Which blocks guard the fetch (G) and which fetch without a guard (-), blocks of 16 samples,
// each a hold window of its own.
// The blocks are checked as well: a block that reuses its routine is built in full and compared.
TEST(SampleNodeTest, TheGuardGoesWhereTheEndLiesOutOfTheBlocksReach) {
  struct GuardCase {
    std::string name;
    std::int32_t frames;
    std::int32_t loop;
    std::int32_t step;
    std::vector<TriggerAt> triggers;
    // A step change at sample 4 of block 2, when not 0.
    std::int32_t stepChange;
    std::string guards;
  };
  const std::vector<GuardCase> cases = {
      // E = 99: block 5 advances from frame 80 to 96, block 6 could pass 99.
      {"playing at 1.0 towards its end", 100, -1, 65536, {{0, 0, true}}, 0, "------GG"},
      // E = 96: the last advance of block 5 lands on E, which a fetch after it would reach.
      {"the last advance of a block landing on the end",
       97,
       -1,
       65536,
       {{0, 0, true}},
       0,
       "-----GGG"},
      {"started inside block 1", 1000, -1, 65536, {{1, 3, true}}, 0, "GG------"},
      {"stopped inside block 3", 1000, -1, 65536, {{0, 0, true}, {3, 5, false}}, 0, "---GGGGG"},
      {"a step that varies in block 2", 1000, -1, 65536, {{0, 0, true}}, 32768, "--G-----"},
      {"a step of 0", 2, -1, 0, {{0, 0, true}}, 0, "--------"},
      {"looping, stopped inside block 5",
       40,
       10,
       98304,
       {{0, 0, true}, {5, 2, false}},
       0,
       "-----GGG"},
  };
  for (const GuardCase& c : cases) {
    Graph graph(kolt::BackendKind::Interpreter);
    const kolt::SampleHandle handle =
        source_harness::StoreSample(graph, RandomBytes(static_cast<std::size_t>(c.frames), 11));
    auto* step = graph.buffer.Make<kolt::MidiValueNode>(c.step);
    auto* sample = graph.buffer.Make<SampleNode>(1, 1, step, handle, c.frames, c.loop);
    Probe(graph, graph.buffer.Make<kolt::SampleChannelNode>(sample, 0));
    graph.Script([&c, sample, step](int block) {
      for (const TriggerAt& t : c.triggers) {
        if (t.block == block) sample->Trigger(t.start, t.time);
      }
      if (block == 2 && c.stepChange != 0) step->SetValueAt(c.stepChange, 4);
    });
    graph.buffer.SetRebuildMode(kolt::RebuildMode::Checked);
    graph.buffer.holdSamples = 1;
    ASSERT_EQ(graph.buffer.Prepare(16, 22050.0f, 0), 0);
    std::string guards;
    for (std::size_t block = 0; block < c.guards.size(); ++block) {
      ASSERT_EQ(graph.buffer.BuildBlock(16), 0) << c.name;
      guards += sample->GuardsFetch() ? 'G' : '-';
      graph.buffer.Execute(16);
    }
    EXPECT_EQ(guards, c.guards) << c.name;
  }
}

// The sample's code block by block, blocks of 16 samples in hold windows of 64: 0 no fetch (the
// constant 0), G a guarded fetch, - a fetch without a guard.
std::string Shapes(const graph_harness::Outcome& outcome) {
  std::string shapes;
  for (const std::vector<std::string>& listing : outcome.listings) {
    const bool fetches = graph_harness::CountOps(listing, "Load A, i8[M") > 0;
    const bool guards = graph_harness::CountOps(listing, "Compare B") > 0;
    shapes += !fetches ? '0' : guards ? 'G' : '-';
  }
  return shapes;
}

// Within a hold window the code keeps the shapes that starts, stops and ends gave it, and it
// changes in the very block of a start or stop and at the first block of the next window: the
// values are the model's, every reused block is the full build of its block, and a run that
// builds every block in full makes the same stream block for block.
TEST(SampleNodeTest, AHoldWindowKeepsTheShapesOfItsStartsStopsAndEnds) {
  struct HoldCase {
    std::string name;
    std::int32_t frames;
    std::vector<TriggerAt> triggers;
    std::string shapes;
  };
  const std::vector<HoldCase> cases = {
      {"started inside block 1", 1000, {{1, 3, true}}, "0GGG----"},
      {"stopped inside block 1", 1000, {{0, 0, true}, {1, 5, false}}, "-GGG0000"},
      // E = 39 lies within the first window's reach; the sample passes it in block 2.
      {"playing to its end in the first window", 40, {{0, 0, true}}, "GGGG0000"},
      // E = 99 comes within reach in the second window; the sample passes it in block 6.
      {"playing to its end in the second window", 100, {{0, 0, true}}, "----GGGG0"},
      {"stopped after it fell silent", 20, {{0, 0, true}, {5, 5, false}}, "GGGG000"},
  };
  for (const HoldCase& c : cases) {
    Scenario s = Named(c.name.c_str());
    s.data = RandomBytes(static_cast<std::size_t>(c.frames), 17);
    s.triggers = c.triggers;
    s.blocks = static_cast<int>(c.shapes.size());
    s.holdSamples = 64;
    const auto checked = RunScenario(s);
    EXPECT_EQ(Shapes(checked), c.shapes) << c.name;
    EXPECT_EQ(Values32(checked), Model(s)) << c.name;
    s.rebuild = kolt::RebuildMode::Full;
    EXPECT_EQ(RunScenario(s).listings, checked.listings) << c.name;
  }
}

// A start or stop inside a block schedules the fraction and the frame number's two halves for
// its time; the sample sounds in the block of a start (each block a hold window of its own).
TEST(SampleNodeTest, TriggerInsideABlockIsScheduledAsThreeWords) {
  Graph graph(kolt::BackendKind::Interpreter);
  const kolt::SampleHandle handle = source_harness::StoreSample(graph, RandomBytes(100, 9));
  auto* sample = graph.buffer.Make<SampleNode>(1, 1, graph.Raw(65536), handle, 100, -1);
  Probe(graph, graph.buffer.Make<kolt::SampleChannelNode>(sample, 0));
  graph.Script([sample](int block) {
    if (block == 1) sample->Trigger(true, 10);
    if (block == 2) sample->Trigger(false, 20);
  });
  graph.buffer.holdSamples = 1;
  ASSERT_EQ(graph.buffer.Prepare(64, 22050.0f, 0), 0);
  ASSERT_EQ(graph.buffer.BuildBlock(64), 0);
  EXPECT_TRUE(sample->isConstant) << "silent after Prepare";
  EXPECT_EQ(graph.buffer.EventList.Count(), 0u);
  graph.buffer.Execute(64);
  for (const std::uint32_t frame : {0u, SampleNode::kStoppedFrame}) {
    ASSERT_EQ(graph.buffer.BuildBlock(64), 0);
    EXPECT_FALSE(sample->isConstant);
    ASSERT_EQ(graph.buffer.EventList.Count(), 3u);
    const std::uint16_t expected[3] = {0, static_cast<std::uint16_t>(frame),
                                       static_cast<std::uint16_t>(frame >> 16)};
    for (std::size_t i = 0; i < 3; ++i) {
      const kolt::EventRecord& record = graph.buffer.EventList.At(i);
      EXPECT_EQ(record.time, frame == 0 ? 10 : 20);
      EXPECT_EQ(record.address, sample->positionSlot + 2 * i);
      EXPECT_EQ(record.value, expected[i]);
    }
    graph.buffer.Execute(64);
  }
  ASSERT_EQ(graph.buffer.BuildBlock(64), 0);
  EXPECT_TRUE(sample->isConstant) << "stopped in the block before";
}

}  // namespace
