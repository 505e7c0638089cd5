/*
 * Checks how output nodes turn 32-bit signal values into stored bytes: clipping or wrapping, 8 or
 * 16 bits, signed or unsigned, and interleaved channels. File outputs are read back through an
 * in-memory writer, while two small subclasses defined here send the same conversion into sample
 * memory or into a buffer outside it. Signals are usually built to be 0 at sample 0 and the tested
 * value from sample 1 on, which is why many checks look at index 1. The file output tests also
 * cover a failing write and the moment at which the writer is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/kolt/graph/both_backends.h"

namespace {

using graph_harness::Graph;
using graph_harness::Output16;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::CodeBuffer;
using kolt::SignalNode;

RunSettings Options(std::uint16_t options, int blockLength = 4) {
  RunSettings settings;
  settings.options = options;
  settings.blockLength = blockLength;
  return settings;
}

// A value that is 0 at the first sample and `value` afterwards, so that it reaches the output
// through code rather than as an immediate.
SignalNode* Varying(Graph& graph, std::int32_t value) {
  auto* node = graph.buffer.Make<kolt::MidiValueNode>(0);
  // The change at block 0, sample 1 is what keeps the node from being treated as one constant for
  // the block.
  graph.Change(node, 0, 1, value);
  return node;
}

TEST(OutputTest, ClippingLimitsToSixteenBitsAndWithoutItTheLowBitsWrap) {
  struct Case {
    std::int32_t value;
    std::int16_t clipped;
    std::int16_t wrapped;
  };
  // Wrapping keeps the low 16 bits read as signed: 40000 - 65536 is -25536, and 65541 - 65536 is
  // 5.
  const Case cases[] = {
      {40000, 32767, -25536}, {-40000, -32768, 25536},
      {32767, 32767, 32767},  {-32768, -32768, -32768},
      {65541, 32767, 5},      {INT32_MAX, 32767, -1},
      {INT32_MIN, -32768, 0}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    for (bool clip : {true, false}) {
      const auto outcome = RunBoth(
          [&](Graph& g) {
            g.Output({Varying(g, c.value)});
            g.Output({g.Raw(c.value)});
          },
          Options(clip ? CodeBuffer::kClipEnabled : 0));
      const std::int16_t expected = clip ? c.clipped : c.wrapped;
      EXPECT_EQ(Output16(outcome, 0)[1], expected) << c.value << (clip ? " clipped" : "");
      // Constant inputs are stored every sample too, as immediates.
      EXPECT_EQ(Output16(outcome, 1), std::vector<std::int16_t>(4, expected)) << c.value;
    }
  }
}

// An output into SampleMemory with an unsigned flag, which file outputs do not have.
class BufferOutput : public kolt::OutputNode {
 public:
  BufferOutput(CodeBuffer& owner, std::vector<SignalNode*> inputs, int width, bool isUnsigned)
      : OutputNode(owner, std::move(inputs), width, isUnsigned) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::WaveOut; }
  void AllocateMemory() override {
    // Sized for the longest block, whereas AfterRun copies only the bytes of the current one.
    handle = owner.AllocSampleBlock(std::int64_t{frameBytes} * owner.blockLength);
  }
  void InitState() override {
    // The offset can only be looked up once AllocateMemory has obtained the handle.
    bufferOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(handle));
  }
  void AfterRun() override {
    const std::uint8_t* data = owner.Samples().Data(handle);
    // Replaces the earlier contents, so after several blocks only the last one is left here.
    bytes.assign(data, data + frameBytes * owner.currentLength);
  }
  kolt::SampleHandle handle = 0;
  std::vector<std::uint8_t> bytes;
};

TEST(OutputTest, EightBitSamplesAreTheHighByteSignedOrUnsigned) {
  struct Case {
    std::int32_t value;
    bool isUnsigned;
    std::uint8_t stored;
  };
  // The value is clipped first, then its high byte is taken, and unsigned output flips the top
  // bit. So 40000 becomes 32767 and stores 0x7F; -40000 becomes -32768, whose high byte 0x80 flips
  // to 0x00. The low byte is dropped without rounding, so 255 stores 0 and -1 stores 0xFF.
  const Case cases[] = {{16384, false, 64},   {16384, true, 192},   {-16384, false, 0xC0},
                        {-16384, true, 0x40}, {40000, false, 0x7F}, {-40000, true, 0x00},
                        {255, false, 0},      {-1, false, 0xFF}};
  for (const Case& c : cases) {
    for (kolt::BackendKind kind :
         {kolt::BackendKind::MachineCode, kolt::BackendKind::Interpreter}) {
      BufferOutput* out = nullptr;
      // Each backend is run separately because the bytes live in the node itself, and a single
      // pointer could show only one backend's node. The outcome stays in scope while the node is
      // read.
      const auto outcome = graph_harness::Run(
          kind,
          [&](Graph& g) {
            out = g.buffer.Make<BufferOutput>(std::vector<SignalNode*>{Varying(g, c.value)}, 1,
                                              c.isUnsigned);
          },
          Options(CodeBuffer::kClipEnabled));
      ASSERT_EQ(out->bytes.size(), 4u);
      EXPECT_EQ(out->bytes[1], c.stored) << c.value << (c.isUnsigned ? " unsigned" : "");
      EXPECT_EQ(out->bytes[0], c.isUnsigned ? 0x80 : 0x00) << "sample 0 is silence";
    }
  }
}

TEST(OutputTest, UnsignedSixteenBitSamplesFlipTheTopBit) {
  for (kolt::BackendKind kind : {kolt::BackendKind::MachineCode, kolt::BackendKind::Interpreter}) {
    BufferOutput* out = nullptr;
    const auto outcome = graph_harness::Run(
        kind,
        [&](Graph& g) {
          out = g.buffer.Make<BufferOutput>(std::vector<SignalNode*>{Varying(g, 1000)}, 2, true);
        },
        Options(CodeBuffer::kClipEnabled));
    ASSERT_EQ(out->bytes.size(), 8u);
    // 1000 ^ 0x8000 is 33768, which reads as -31768 when taken as signed.
    EXPECT_EQ(graph_harness::Samples16(out->bytes)[1], static_cast<std::int16_t>(1000 ^ 0x8000));
  }
}

TEST(OutputTest, ChannelsAreInterleaved) {
  const auto outcome = RunBoth(
      [](Graph& g) {
        g.Output({Varying(g, 111), Varying(g, -222)});
      },
      Options(CodeBuffer::kClipEnabled, 3));
  // Channel 2 of frame j is at byte 4j + 2.
  const std::vector<std::uint8_t>& bytes = outcome.written[0];
  ASSERT_EQ(bytes.size(), 12u);
  std::int16_t second;
  // Byte 10 is the second channel of frame 2. Copying the bytes avoids reading a 16-bit value
  // through a byte pointer.
  std::memcpy(&second, bytes.data() + 4 * 2 + 2, 2);
  EXPECT_EQ(second, -222);
  EXPECT_EQ(Output16(outcome), (std::vector<std::int16_t>{0, 0, 111, -222, 111, -222}));

  const auto eightBit = RunBoth(
      [](Graph& g) {
        g.Output({Varying(g, 0x1100), Varying(g, -0x2200)}, 1);
      },
      Options(CodeBuffer::kClipEnabled, 3));
  // With one byte per sample a frame is two bytes; -0x2200 has the high byte -0x22, stored as
  // 0xDE.
  EXPECT_EQ(eightBit.written[0], (std::vector<std::uint8_t>{0, 0, 0x11, 0xDE, 0x11, 0xDE}));
}

TEST(OutFileTest, WritesEveryBlockAndReportsAFailedWrite) {
  RunSettings settings = Options(CodeBuffer::kClipEnabled, 5);
  settings.blocks = 3;
  kolt::OutFileNode* out = nullptr;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        out = g.Output({g.Raw(7)});
        g.Script([&g](int block) {
          // Blocks 0 and 1 succeed and block 2 fails, which leaves 2 * 5 = 10 samples in the
          // output.
          if (block == 2) g.writers[0]->failWrites = true;
        });
      },
      settings);
  EXPECT_EQ(Output16(outcome), std::vector<std::int16_t>(10, 7));
  EXPECT_TRUE(out->WriteFailed());
  EXPECT_TRUE(outcome.graph->buffer.outputFailed);
  graph_harness::MemoryWriter* writer = outcome.graph->writers[0];
  // A failed write must not close the writer by itself. This is checked before the node is
  // disposed of, because the node owns the writer.
  EXPECT_EQ(writer->closes, 0);
  // Relies on the pointer set in the setup lambda belonging to the graph that the outcome holds.
  outcome.graph->buffer.DisposeNode(out);
}

TEST(OutFileTest, ClosesItsWriterWhenDestroyed) {
  std::vector<std::uint8_t> sink;
  int closes = 0;
  {
    // The memory is declared before the buffer that refers to it, so it is destroyed after it. The
    // sink and the close counter sit outside this scope because they are read once the node is
    // gone.
    kolt::SampleMemory memory;
    CodeBuffer buffer(memory);
    auto writer = std::make_unique<graph_harness::MemoryWriter>(sink);
    writer->closeCounter = &closes;
    buffer.Make<kolt::OutFileNode>(std::move(writer),
                                   std::vector<SignalNode*>{buffer.Make<kolt::ConstantNode>(1)}, 2);
    ASSERT_EQ(buffer.Prepare(8, 22050.0f, 0), 0);
    ASSERT_EQ(buffer.BuildBlock(8), 0);
    buffer.Execute(8);
    buffer.Release();
    EXPECT_EQ(closes, 0) << "releasing the memory keeps the file open";
  }
  EXPECT_EQ(closes, 1);
  // Eight samples of two bytes each.
  EXPECT_EQ(sink.size(), 16u);
}

// An output whose buffer lies outside SampleMemory, reached through the External base: the
// pointer slot holds the buffer's address, set before every run.
class ExternalOutput : public kolt::OutputNode {
 public:
  ExternalOutput(CodeBuffer& owner, std::vector<SignalNode*> inputs,
                 std::vector<std::int16_t>& ring)
      : OutputNode(owner, std::move(inputs), 2, false), ring_(ring) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::WaveOut; }
  void AllocateState() override {
    // The base class reserves its own state first; the 8 bytes added here hold one 64-bit address.
    OutputNode::AllocateState();
    pointerSlot = owner.AllocStateBytes(8);
  }
  void BeforeRun() override {
    // Advances by one block per run, which is right only while all blocks have the same length.
    // The ring must hold blocks * length samples, here 2 * 4, and must outlive the node, which
    // keeps a reference.
    owner.WriteStatePointer(pointerSlot, ring_.data() + block_ * owner.currentLength);
    ++block_;
  }

 private:
  std::vector<std::int16_t>& ring_;
  int block_ = 0;
};

TEST(OutputTest, ExternalBufferIsAddressedThroughItsPointerSlot) {
  for (kolt::BackendKind kind : {kolt::BackendKind::MachineCode, kolt::BackendKind::Interpreter}) {
    // Filled with -1, a value the signal never takes, so a sample left unwritten would show up.
    std::vector<std::int16_t> ring(8, -1);
    RunSettings settings = Options(CodeBuffer::kClipEnabled);
    settings.blocks = 2;
    graph_harness::Run(
        kind,
        [&](Graph& g) {
          g.buffer.Make<ExternalOutput>(std::vector<SignalNode*>{Varying(g, 300)}, ring);
        },
        settings);
    // Only the very first sample is 0; the change persists into the second block, which must land
    // at index 4 and not overwrite the first.
    EXPECT_EQ(ring, (std::vector<std::int16_t>{0, 300, 300, 300, 300, 300, 300, 300}));
  }
}

}  // namespace
