#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/wave_in_device.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/wave_in_node.h"
#include "tests/kolt/graph/graph_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::MemoryWriter;
using kolt::AudioDirection;
using kolt::BackendKind;
using kolt::SignalNode;
using Bytes = std::vector<std::uint8_t>;

struct InputCase {
  const char* name;
  int bytesPerSample = 2;
  int channels = 1;
  double deviceRate = 22050.0;
  float sampleRate = 22050.0f;
  int blockLength = 16;
  int blocks = 3;
  std::uint16_t options = kolt::CodeBuffer::kClipEnabled;
};

struct InputOutcome {
  std::vector<Bytes> channels;        // what x[1], x[2] gave, as 16-bit samples
  std::vector<std::uint32_t> frames;  // the node's frame number after every block
  Bytes state;
  std::uint16_t pointerSlot = 0;
  std::uint32_t ringFrames = 0;
};

// Feeds `recorded` to a started input device, lets the platform record one block's worth of
// device frames before every block (as a device running at its rate would), and writes every
// channel of the WaveInNode to an output of its own.
InputOutcome RunInput(BackendKind kind, const InputCase& c, const Bytes& recorded) {
  kolt::SimulatedPlatform platform(0, 1);
  kolt::WaveInDevice device(platform, 0);
  EXPECT_TRUE(device.Open(c.blockLength, c.deviceRate, c.bytesPerSample, c.channels - 1))
      << device.FailureText();
  platform.Stream(AudioDirection::Input, 0)->Feed(recorded);
  EXPECT_TRUE(device.Start(-1));
  InputOutcome outcome;
  {
    Graph graph(kind);
    auto* node = graph.buffer.Make<kolt::WaveInNode>(device);
    for (int channel = 0; channel < c.channels; ++channel) {
      graph.Output({graph.buffer.Make<kolt::ChannelSelectNode>(node, channel)});
    }
    EXPECT_EQ(graph.buffer.Prepare(c.blockLength, c.sampleRate, c.options), 0);
    const auto deviceFrames =
        static_cast<std::uint64_t>(c.blockLength * c.deviceRate / c.sampleRate + 0.5);
    for (int block = 0; block < c.blocks; ++block) {
      platform.Advance(deviceFrames);
      while (device.Process()) {
      }
      EXPECT_EQ(graph.buffer.BuildBlock(c.blockLength), 0);
      graph.buffer.Execute(c.blockLength);
      outcome.frames.push_back(node->FrameNumber());
    }
    for (auto& sink : graph.sinks) outcome.channels.push_back(*sink);
    outcome.state = graph.buffer.StateMemory();
    outcome.pointerSlot = node->pointerSlot;
    outcome.ringFrames = node->RingFrames();
  }
  return outcome;
}

InputOutcome RunInputOnBothBackends(const InputCase& c, const Bytes& recorded) {
  const InputOutcome interpreted = RunInput(BackendKind::Interpreter, c, recorded);
  InputOutcome machine = RunInput(BackendKind::MachineCode, c, recorded);
  EXPECT_EQ(machine.channels, interpreted.channels) << "the backends read different samples";
  EXPECT_EQ(machine.frames, interpreted.frames);
  EXPECT_EQ(machine.state, interpreted.state);
  return machine;
}

// Recorded bytes whose samples all differ: frame f, channel ch holds 16-bit 1000 f + 7 ch - 300,
// or 8-bit (3 f + 5 ch) mod 256 unsigned.
Bytes Recording(const InputCase& c, int frames) {
  Bytes bytes;
  for (int f = 0; f < frames; ++f) {
    for (int ch = 0; ch < c.channels; ++ch) {
      if (c.bytesPerSample == 2) {
        const auto v = static_cast<std::uint16_t>(1000 * f + 7 * ch - 300);
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
      } else {
        bytes.push_back(static_cast<std::uint8_t>(3 * f + 5 * ch));
      }
    }
  }
  return bytes;
}

// The signal value of frame f, channel ch of a recording.
std::int16_t RecordedValue(const InputCase& c, const Bytes& recorded, std::size_t f, int ch) {
  const std::size_t frameBytes = static_cast<std::size_t>(c.bytesPerSample * c.channels);
  const std::size_t at = f * frameBytes + static_cast<std::size_t>(ch * c.bytesPerSample);
  if (c.bytesPerSample == 2) {
    return static_cast<std::int16_t>(recorded[at] | recorded[at + 1] << 8);
  }
  return static_cast<std::int16_t>((recorded[at] - 128) * 256);
}

TEST(WaveInNodeTest, ChannelsReadTheRecordedFramesInPlaceAndWrapAtTheEndOfTheRing) {
  const InputCase cases[] = {
      {"16-bit mono", 2, 1},
      {"16-bit stereo", 2, 2},
      {"8-bit mono, unsigned", 1, 1},
      {"8-bit stereo with high quality at the device's own rate", 1, 2, 22050.0, 22050.0f, 16, 3,
       kolt::CodeBuffer::kClipEnabled | kolt::CodeBuffer::kHighQuality},
      {"blocks of one frame", 2, 2, 22050.0, 22050.0f, 1, 3},
  };
  for (InputCase c : cases) {
    SCOPED_TRACE(c.name);
    // Past the end of the ring, so that the position wraps twice over.
    c.blocks = 8 * 2 + 3;
    const int frames = c.blockLength * c.blocks;
    const Bytes recorded = Recording(c, frames);
    const InputOutcome outcome = RunInputOnBothBackends(c, recorded);
    ASSERT_EQ(outcome.ringFrames, static_cast<std::uint32_t>(8 * c.blockLength));
    ASSERT_EQ(outcome.channels.size(), static_cast<std::size_t>(c.channels));
    for (int ch = 0; ch < c.channels; ++ch) {
      const std::vector<std::int16_t> got = graph_harness::Samples16(outcome.channels[ch]);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(frames));
      for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(got[f], RecordedValue(c, recorded, static_cast<std::size_t>(f), ch))
            << "channel " << ch + 1 << ", frame " << f;
      }
    }
    for (int block = 0; block < c.blocks; ++block) {
      EXPECT_EQ(outcome.frames[block],
                static_cast<std::uint32_t>((block + 1) * c.blockLength) % outcome.ringFrames)
          << "after block " << block;
    }
    for (int b = 0; b < 8; ++b) EXPECT_EQ(outcome.state[outcome.pointerSlot + b], 0);
  }
}

TEST(WaveInNodeTest, ADeviceAtHalfTheSampleRateGivesEveryFrameTwice) {
  InputCase c{"11025 Hz into 22050 Hz", 2, 1, 11025.0, 22050.0f, 16, 8 * 2 + 1};
  const int frames = c.blockLength * c.blocks / 2;
  const Bytes recorded = Recording(c, frames);
  const InputOutcome outcome = RunInputOnBothBackends(c, recorded);
  const std::vector<std::int16_t> got = graph_harness::Samples16(outcome.channels[0]);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(c.blockLength * c.blocks));
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], RecordedValue(c, recorded, i / 2, 0)) << "sample " << i;
  }
  // Eight buffers of 16 frames take 256 samples to read: the ring wraps once in 272 samples.
  EXPECT_EQ(outcome.frames.back(), (c.blockLength * c.blocks / 2) % outcome.ringFrames);
}

TEST(WaveInNodeTest, APositionFarPastTheRingIsBroughtBackInside) {
  // A ring of eight frames read at ten frames per sample: every sample passes a whole ring.
  InputCase c{"a step longer than the ring", 2, 2, 220500.0, 22050.0f, 1, 40};
  const Bytes recorded = Recording(c, 400);
  const InputOutcome outcome = RunInputOnBothBackends(c, recorded);
  for (std::uint32_t frame : outcome.frames) EXPECT_LT(frame, outcome.ringFrames);
  EXPECT_EQ(outcome.frames.back(), 40u * 10u % 8u);
}

// A closed device has no ring: the node reads silence instead of freed memory.
TEST(WaveInNodeTest, AClosedDeviceReadsAsSilence) {
  for (int bytes : {1, 2}) {
    for (BackendKind kind : {BackendKind::Interpreter, BackendKind::MachineCode}) {
      kolt::SimulatedPlatform platform(0, 1);
      kolt::WaveInDevice device(platform, 0);
      ASSERT_TRUE(device.Open(8, 22050, bytes, 0));
      Graph graph(kind);
      auto* node = graph.buffer.Make<kolt::WaveInNode>(device);
      graph.Output({graph.buffer.Make<kolt::ChannelSelectNode>(node, 0)});
      ASSERT_EQ(graph.buffer.Prepare(8, 22050.0f, 0), 0);
      device.Close();
      for (int block = 0; block < 10; ++block) {
        ASSERT_EQ(graph.buffer.BuildBlock(8), 0);
        graph.buffer.Execute(8);
      }
      EXPECT_EQ(*graph.sinks.front(), Bytes(80 * 2, 0));
    }
  }
}

// A recording file in memory that tells, after it is gone, whether it was closed.
class RecordingWriter : public MemoryWriter {
 public:
  RecordingWriter(Bytes& sink, bool& closed) : MemoryWriter(sink), closed_(closed) {}
  void Close() override { closed_ = true; }

 private:
  bool& closed_;
};

// The node owns the recording file; destroyed while its device still records, it closes the
// device first, so the file gets every buffer that came back, and then closes the file.
TEST(WaveInNodeTest, TheRecordingFileOutlivesTheDevicesLastBuffers) {
  constexpr int kBlock = 8;
  kolt::SimulatedPlatform platform(0, 1);
  kolt::WaveInDevice device(platform, 0);
  ASSERT_TRUE(device.Open(kBlock, 22050, 2, 0));
  Bytes file;
  bool closed = false;
  auto writer = std::make_unique<RecordingWriter>(file, closed);
  ASSERT_TRUE(device.Attach(writer.get()));
  InputCase c;
  const Bytes data = Recording(c, 3 * kBlock);
  platform.Stream(AudioDirection::Input, 0)->Feed(data);
  ASSERT_TRUE(device.Start(-1));
  {
    Graph graph(BackendKind::Interpreter);
    graph.buffer.Make<kolt::WaveInNode>(device, std::move(writer));
    ASSERT_EQ(graph.buffer.Prepare(kBlock, 22050.0f, 0), 0);
    platform.Advance(kBlock);
    ASSERT_TRUE(device.Process());
    // Two more buffers come back before the end; nobody serviced them.
    platform.Advance(2 * kBlock);
    EXPECT_FALSE(closed);
  }
  EXPECT_TRUE(closed);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.AttachedStream(), nullptr);
  EXPECT_EQ(file, data);
}

}  // namespace
