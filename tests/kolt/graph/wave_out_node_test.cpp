/*
 * Plays blocks of a WaveOutNode through a simulated output device and compares what the device
 * played with fixed bytes or with an output file fed by the same inputs. A run waits for a free
 * ring buffer, builds and executes one block, then calls Process to hand that block to the
 * platform, whose playback moves on through Advance. RunOnBothBackends does this with the
 * interpreter and with machine code and requires equal results, so its callers need to check one
 * outcome. The last test drives device and graph by hand, to reach the states in which the device
 * takes no block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/wave_out_device.h"
#include "kolt/graph/wave_out_node.h"
#include "tests/kolt/graph/graph_harness.h"

namespace {

using graph_harness::Graph;
using kolt::BackendKind;
using kolt::SignalNode;
using Bytes = std::vector<std::uint8_t>;

// Device and graph must share one rate, or a block would not fill one buffer. Prepare takes it as
// a float, which holds 22050 exactly.
constexpr double kRate = 22050.0;

// The tests fill this by position, so the order of the members matters: {1, 2, 32, 9} is 8-bit
// stereo, nine blocks of 32 frames.
struct DeviceCase {
  int bytesPerSample = 2;
  int channels = 1;
  int blockLength = 16;
  int blocks = 3;
  std::uint16_t options = kolt::CodeBuffer::kClipEnabled;
};

// What a run through a simulated output device left behind.
struct DeviceOutcome {
  Bytes played;     // every byte the device played, in order
  Bytes reference;  // what an output file of the same inputs received
  Bytes state;      // StateMemory at the end
  // Counted from the node's own report after each Execute; equal to the number of blocks when none
  // was diverted.
  int blocksToDevice = 0;
  std::uint16_t pointerSlot = 0;
};

using InputMaker = std::function<std::vector<SignalNode*>(Graph&)>;

// Runs `blocks` blocks of a WaveOutNode on a started device, handing every block over as the
// execution loop does; an OutFileNode of the same inputs records the reference.
DeviceOutcome RunOnDevice(BackendKind kind, const DeviceCase& c, const InputMaker& inputs) {
  // One output device and no input device, the reverse of what the input tests set up.
  kolt::SimulatedPlatform platform(1, 0);
  kolt::WaveOutDevice device(platform, 0);
  // The last argument is the channel count less one, so mono passes 0 and stereo 1.
  EXPECT_TRUE(device.Open(c.blockLength, kRate, c.bytesPerSample, c.channels - 1))
      << device.FailureText();
  EXPECT_TRUE(device.Start(-1));
  DeviceOutcome outcome;
  {
    Graph graph(kind);
    const std::vector<SignalNode*> made = inputs(graph);
    // The node and the reference output share the same input nodes, so a difference between their
    // bytes comes from the way they are stored and not from the signal.
    auto* node = graph.buffer.Make<kolt::WaveOutNode>(made, device);
    graph.Output(made, c.bytesPerSample);
    EXPECT_EQ(graph.buffer.Prepare(c.blockLength, static_cast<float>(kRate), c.options), 0);
    // The order matters: a block executed before a buffer is free would not reach the device, and
    // Process before Execute would hand over a buffer without this block's samples.
    for (int block = 0; block < c.blocks; ++block) {
      while (!device.IsBufferDone()) platform.Advance(static_cast<std::uint64_t>(c.blockLength));
      EXPECT_EQ(graph.buffer.BuildBlock(c.blockLength), 0);
      graph.buffer.Execute(c.blockLength);
      if (node->LastBlockReachedDevice()) ++outcome.blocksToDevice;
      EXPECT_TRUE(device.Process());
    }
    // Copied while the graph still exists, since the sinks, the state memory and the node belong
    // to it.
    outcome.reference = *graph.sinks.front();
    outcome.state = graph.buffer.StateMemory();
    outcome.pointerSlot = node->pointerSlot;
  }
  // Plays out what is still queued: the ring has eight buffers of one block each, so eight blocks
  // of time are enough. Without this the last blocks would be missing from Played.
  platform.Advance(static_cast<std::uint64_t>(c.blockLength) * 8);
  outcome.played = platform.Stream(kolt::AudioDirection::Output, 0)->Played();
  return outcome;
}

// Calls `inputs` once for each backend, so it must make new nodes in the graph it is given. The
// references are not compared here; the machine code outcome is returned with its own.
DeviceOutcome RunOnBothBackends(const DeviceCase& c, const InputMaker& inputs) {
  const DeviceOutcome interpreted = RunOnDevice(BackendKind::Interpreter, c, inputs);
  DeviceOutcome machine = RunOnDevice(BackendKind::MachineCode, c, inputs);
  EXPECT_EQ(machine.played, interpreted.played) << "the backends played different bytes";
  EXPECT_EQ(machine.state, interpreted.state);
  EXPECT_EQ(machine.blocksToDevice, interpreted.blocksToDevice);
  return machine;
}

// Flipping the top bit turns signed 8-bit samples into unsigned ones and back: 0x00 becomes 0x80
// and 0x40 becomes 0xC0. The argument is a copy, so the caller's bytes stay as they were.
Bytes Flipped(Bytes bytes) {
  for (std::uint8_t& byte : bytes) byte ^= 0x80;
  return bytes;
}

// Two ramps of different steps, so that every sample of every channel differs.
std::vector<SignalNode*> Ramps(Graph& graph, int channels) {
  // The position in the vector is the channel. Swapped channels would show, as one ramp rises by
  // 300 and the other falls by 1100.
  std::vector<SignalNode*> inputs{graph.Accumulator(300)};
  if (channels == 2) inputs.push_back(graph.Accumulator(-1100));
  return inputs;
}

TEST(WaveOutNodeTest, EveryFormatPlaysWhatAnOutputFileOfTheSameInputsReceives) {
  // More blocks than the ring has buffers, so that Current wraps.
  const DeviceCase cases[] = {
      {2, 1, 16, 11}, {2, 2, 16, 11}, {1, 1, 16, 11}, {1, 2, 32, 9}, {2, 2, 1, 17}};
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytesPerSample << " bytes, " << c.channels
                                    << " channels, blocks of " << c.blockLength);
    const DeviceOutcome outcome =
        RunOnBothBackends(c, [&](Graph& graph) { return Ramps(graph, c.channels); });
    // For the first case 2 * 1 * 16 * 11 = 352 bytes. An exact size shows that no block was lost,
    // repeated or cut short.
    const std::size_t expectedBytes =
        static_cast<std::size_t>(c.bytesPerSample * c.channels * c.blockLength * c.blocks);
    ASSERT_EQ(outcome.played.size(), expectedBytes);
    EXPECT_EQ(outcome.blocksToDevice, c.blocks);
    // The device keeps 8-bit data unsigned; the output file receives it signed.
    EXPECT_EQ(outcome.played,
              c.bytesPerSample == 1 ? Flipped(outcome.reference) : outcome.reference);
  }
}

// The bytes of one mono frame, low byte first: 0.5 * 32768 = 16384 = 0x4000 is stored as 00 40.
// Without clipping 1.5 gives 49152 = 0xC000, which reads back as a negative sample.
struct ValueCase {
  const char* name;
  double value;
  int bytesPerSample;
  std::uint16_t options;
  Bytes firstFrame;
};

TEST(WaveOutNodeTest, StoresClippedSamplesInTheDeviceFormat) {
  constexpr std::uint16_t kClip = kolt::CodeBuffer::kClipEnabled;
  const ValueCase cases[] = {
      {"0.5 as 16 bits", 0.5, 2, kClip, {0x00, 0x40}},
      {"0.5 as 8 bits is unsigned", 0.5, 1, kClip, {0xC0}},
      {"-0.5 as 8 bits is unsigned", -0.5, 1, kClip, {0x40}},
      {"silence as 8 bits is 128", 0.0, 1, kClip, {0x80}},
      {"1.5 clipped to 16 bits", 1.5, 2, kClip, {0xFF, 0x7F}},
      {"1.5 clipped to 8 bits", 1.5, 1, kClip, {0xFF}},
      {"-1.5 clipped to 8 bits", -1.5, 1, kClip, {0x00}},
      {"1.5 wraps without clipping", 1.5, 2, 0, {0x00, 0xC0}},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceCase device;
    device.bytesPerSample = c.bytesPerSample;
    device.blockLength = 4;
    device.blocks = 2;
    device.options = c.options;
    const DeviceOutcome outcome = RunOnBothBackends(
        device, [&](Graph& graph) { return std::vector<SignalNode*>{graph.Constant(c.value)}; });
    // Two blocks of four frames make eight, and a constant input must give the same bytes in each
    // of them.
    ASSERT_EQ(outcome.played.size(), c.firstFrame.size() * 8);
    for (std::size_t frame = 0; frame < 8; ++frame) {
      EXPECT_EQ(Bytes(outcome.played.begin() + frame * c.firstFrame.size(),
                      outcome.played.begin() + (frame + 1) * c.firstFrame.size()),
                c.firstFrame)
          << "frame " << frame;
    }
  }
}

TEST(WaveOutNodeTest, NoAddressIsLeftInStateMemoryAfterARun) {
  const DeviceOutcome outcome =
      RunOnBothBackends(DeviceCase{}, [](Graph& graph) { return Ramps(graph, 1); });
  // A slot of 0 is also the default of DeviceOutcome, so this shows that the node was given one.
  // The next check keeps the eight bytes read below inside the state memory.
  ASSERT_NE(outcome.pointerSlot, 0);
  ASSERT_LE(outcome.pointerSlot + 8u, outcome.state.size());
  for (int b = 0; b < 8; ++b) EXPECT_EQ(outcome.state[outcome.pointerSlot + b], 0) << b;
}

// Blocks the device cannot take go to the node's scratch area: the buffers the platform
// still holds, and everything outside the ring, stay as they were.
TEST(WaveOutNodeTest, ABlockTheDeviceCannotTakeNeverTouchesTheRing) {
  for (BackendKind kind : {BackendKind::Interpreter, BackendKind::MachineCode}) {
    SCOPED_TRACE(kind == BackendKind::Interpreter ? "interpreter" : "machine code");
    constexpr int kBlock = 8;
    kolt::SimulatedPlatform platform(1, 0);
    kolt::WaveOutDevice device(platform, 0);
    ASSERT_TRUE(device.Open(kBlock, kRate, 2, 0));
    Graph graph(kind);
    auto* node =
        graph.buffer.Make<kolt::WaveOutNode>(std::vector<SignalNode*>{graph.Constant(0.5)}, device);
    // Blocks twice as long as the device's buffers.
    ASSERT_EQ(graph.buffer.Prepare(2 * kBlock, static_cast<float>(kRate), 0), 0);
    // Takes in the slack behind the ring, so that a write running past the last buffer shows too.
    const std::size_t ringBytes = device.RingBytes() + kolt::WaveDevice::kSlackBytes;
    const Bytes silent(device.RingBase(), device.RingBase() + ringBytes);

    // Not started: no buffer is free.
    ASSERT_EQ(graph.buffer.BuildBlock(kBlock), 0);
    graph.buffer.Execute(kBlock);
    EXPECT_FALSE(node->LastBlockReachedDevice());

    ASSERT_TRUE(device.Start(-1));
    ASSERT_EQ(graph.buffer.BuildBlock(2 * kBlock), 0);
    graph.buffer.Execute(2 * kBlock);
    EXPECT_FALSE(node->LastBlockReachedDevice()) << "a block longer than a buffer";
    EXPECT_EQ(Bytes(device.RingBase(), device.RingBase() + ringBytes), silent);

    // Hand all eight buffers over; the ninth block finds buffer 0 still with the platform.
    for (int block = 0; block < 8; ++block) {
      ASSERT_EQ(graph.buffer.BuildBlock(kBlock), 0);
      graph.buffer.Execute(kBlock);
      EXPECT_TRUE(node->LastBlockReachedDevice()) << block;
      ASSERT_TRUE(device.Process());
    }
    // A second snapshot, which must differ from the first: otherwise the comparisons with `silent`
    // would prove nothing. There is no Advance between these blocks, so the platform has not given
    // any buffer back.
    const Bytes handedOver(device.RingBase(), device.RingBase() + ringBytes);
    ASSERT_NE(handedOver, silent);
    ASSERT_EQ(graph.buffer.BuildBlock(kBlock), 0);
    graph.buffer.Execute(kBlock);
    EXPECT_FALSE(node->LastBlockReachedDevice());
    EXPECT_EQ(Bytes(device.RingBase(), device.RingBase() + ringBytes), handedOver);

    // The ring is not compared after this, because closing the device takes it away; what counts
    // is that Execute still runs and the node reports no delivery.
    device.Close();
    ASSERT_EQ(graph.buffer.BuildBlock(kBlock), 0);
    graph.buffer.Execute(kBlock);
    EXPECT_FALSE(node->LastBlockReachedDevice()) << "a closed device";
  }
}

}  // namespace
