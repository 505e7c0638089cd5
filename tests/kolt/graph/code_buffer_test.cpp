/*
 * Exercises the code buffer through its whole life: laying out state, Prepare, building a block,
 * Execute, Seek and Release. The event table tests run a graph on both backends and compare the
 * table bytes, and then the samples, with hand-built ones. The remaining tests mostly drive a
 * CodeBuffer directly, since they need refused calls, call order or a change of backend between
 * blocks. Prepare must succeed before BuildBlock, and BuildBlock comes before Execute; several
 * tests break that order on purpose and expect an error status and no output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kolt/graph/machine_code_backend.h"
#include "tests/kolt/graph/both_backends.h"

namespace {

using graph_harness::Graph;
using graph_harness::Output16;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::CodeBuffer;
using kolt::SignalNode;

// Lays out each value as four bytes, low byte first, so 1000 becomes E8 03 00 00. It handles whole
// dwords only; a write carries a 16-bit value and has to go through AppendWrite.
std::vector<std::uint8_t> Table(std::initializer_list<std::uint32_t> dwordsAndWrites) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t v : dwordsAndWrites) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return bytes;
}

// One write in a table: dword address, word value.
void AppendWrite(std::vector<std::uint8_t>& table, std::uint16_t address, std::uint16_t value) {
  // The address takes a full dword in the table although the parameter is 16 bits wide, so
  // expected tables can only name slots below 65536.
  const auto more = Table({address});
  table.insert(table.end(), more.begin(), more.end());
  // The value takes two bytes, which makes a write six bytes long. The dwords after it are
  // therefore not aligned, and the table has to be compared byte by byte.
  table.push_back(static_cast<std::uint8_t>(value));
  table.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Continues a table with dwords after a write, usually the zero that stands where another write's
// address would be, followed by the next run length.
void Append(std::vector<std::uint8_t>& table, std::initializer_list<std::uint32_t> dwords) {
  const auto more = Table(dwords);
  table.insert(table.end(), more.begin(), more.end());
}

TEST(EventTableTest, BlockWithoutEvents) {
  RunSettings settings;
  settings.blockLength = 1000;
  const auto outcome = RunBoth([](Graph& g) { g.Output({g.Constant(0.25)}); }, settings);
  // No writes, a run of all 1000 samples, no writes again, and a run length of zero that closes
  // the table.
  EXPECT_EQ(outcome.tables[0], Table({0, 1000, 0, 0}));
}

// Two writes at 100 and one at 300 in a block of 1000: the routine runs 100 samples, applies
// two writes, runs 200, applies one, runs 700, ends; the samples show each write at its time.
TEST(EventTableTest, EventsSplitTheBlockIntoRuns) {
  // The builder sets these once per backend. Their valueSlot is read after RunBoth returns, so
  // outcome, which owns the graph, must still be alive when the expected table is made.
  SignalNode* a = nullptr;
  SignalNode* b = nullptr;
  RunSettings settings;
  settings.blockLength = 1000;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        a = g.buffer.Make<kolt::MidiValueNode>(0);
        b = g.buffer.Make<kolt::MidiValueNode>(0);
        g.Script([&a, &b](int block) {
          // The times count from the start of a block, so without this test each later block would
          // schedule the same writes again.
          if (block != 0) return;
          const std::uint16_t one = 1000, two = 2000, three = 3000;
          a->owner.ScheduleWords(100, a->valueSlot, &one, 2, false);
          b->owner.ScheduleWords(100, b->valueSlot, &two, 2, false);
          a->owner.ScheduleWords(300, a->valueSlot, &three, 2, false);
          // ScheduleWords is given a slot and bytes, not a node, so the script itself has to mark
          // both nodes as changing.
          a->isConstant = false;
          b->isConstant = false;
        });
        g.Output({a, b});
      },
      settings);
  // Run lengths are the distances between event times: 100 - 0, 300 - 100 and 1000 - 300. The two
  // writes at 100 share one list with no run between them.
  std::vector<std::uint8_t> expected;
  Append(expected, {0, 100});
  AppendWrite(expected, a->valueSlot, 1000);
  AppendWrite(expected, b->valueSlot, 2000);
  Append(expected, {0, 200});
  AppendWrite(expected, a->valueSlot, 3000);
  Append(expected, {0, 700, 0, 0});
  EXPECT_EQ(outcome.tables[0], expected);
  const auto samples = Output16(outcome);
  ASSERT_EQ(samples.size(), 2000u);
  // Frames are interleaved, so frame f has a at 2 * f and b at 2 * f + 1. Frames 99 and 299 are
  // the last ones before a write and must still show the old value.
  EXPECT_EQ(samples[2 * 99], 0);
  EXPECT_EQ(samples[2 * 100], 1000);
  EXPECT_EQ(samples[2 * 100 + 1], 2000);
  EXPECT_EQ(samples[2 * 299], 1000);
  EXPECT_EQ(samples[2 * 300], 3000);
  EXPECT_EQ(samples[2 * 999 + 1], 2000);
}

// Times outside the block, or out of order, never make the routine run past the block.
TEST(EventTableTest, StrayTimesStayInsideTheBlock) {
  SignalNode* a = nullptr;
  RunSettings settings;
  settings.blockLength = 50;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        a = g.buffer.Make<kolt::MidiValueNode>(0);
        g.Script([&a](int) {
          const std::uint16_t values[] = {1, 2, 3};
          a->owner.ScheduleWords(30, a->valueSlot, &values[0], 2, false);
          a->owner.ScheduleWords(10, a->valueSlot, &values[1], 2, false);
          a->owner.ScheduleWords(900, a->valueSlot, &values[2], 2, false);
          a->isConstant = false;
        });
        g.Output({a});
      },
      settings);
  // Time 30 gives a run of 30. Time 10 is already past, so its write joins the one at 30. Time 900
  // is held to the block's end at 50, which gives a run of 20, and the last run then has 50 - 50 =
  // 0 samples before the closing pair.
  std::vector<std::uint8_t> expected;
  Append(expected, {0, 30});
  AppendWrite(expected, a->valueSlot, 1);
  AppendWrite(expected, a->valueSlot, 2);
  Append(expected, {0, 20});
  AppendWrite(expected, a->valueSlot, 3);
  Append(expected, {0, 0, 0, 0});
  EXPECT_EQ(outcome.tables[0], expected);
  EXPECT_EQ(Output16(outcome).size(), 50u);
}

// One call of AllocStateBytes: the state size before it and the bytes asked for, then the expected
// offset, state size and status.
struct AllocCase {
  kolt::StateOffset stateSize;
  int size;
  kolt::StateOffset offset;
  kolt::StateOffset after;
  std::int16_t status;
};

// Requests of 2 and 4 bytes are aligned to their own size, while 1, 3 and 8 bytes start where the
// state ends: 4 bytes at 6 go to 8, but 8 bytes at 6 stay at 6. A refused request returns kNoSlot,
// sets the status and leaves the state size as it was.
TEST(StateMemoryTest, AllocStateBytesAlignsAndLimits) {
  constexpr kolt::StateOffset kLimit = CodeBuffer::kStateLimit;
  const AllocCase cases[] = {
      {6, 4, 8, 12, 0},
      {5, 2, 6, 8, 0},
      {5, 1, 5, 6, 0},
      {5, 3, 5, 8, 0},
      {6, 8, 6, 14, 0},
      // Past the 32752 bytes that 16-bit offsets allowed, and past 65536.
      {32748, 8, 32748, 32756, 0},
      {65534, 4, 65536, 65540, 0},
      // Every offset stays a positive 32-bit displacement.
      {kLimit - 4, 4, kLimit - 4, kLimit, 0},
      // The limit is tested before the alignment.
      {kLimit - 5, 4, kLimit - 4, kLimit, 0},
      {kLimit - 3, 4, CodeBuffer::kNoSlot, kLimit - 3, CodeBuffer::kProgramTooComplex},
      {4, INT32_MAX, CodeBuffer::kNoSlot, 4, CodeBuffer::kProgramTooComplex},
      {4, -1, CodeBuffer::kNoSlot, 4, CodeBuffer::kProgramTooComplex},
  };
  static_assert(CodeBuffer::kStateLimit <= INT32_MAX);
  for (const AllocCase& c : cases) {
    // Each case needs its own buffer, because a refusal stays in buffer.status and would show up
    // in the next case.
    kolt::SampleMemory memory;
    CodeBuffer buffer(memory);
    buffer.stateSize = c.stateSize;
    EXPECT_EQ(buffer.AllocStateBytes(c.size), c.offset) << c.stateSize << " + " << c.size;
    EXPECT_EQ(buffer.stateSize, c.after) << c.stateSize << " + " << c.size;
    EXPECT_EQ(buffer.status, c.status) << c.stateSize << " + " << c.size;
  }
}

// Reserves parts of state of the given sizes besides its value slot.
class StateHog : public SignalNode {
 public:
  StateHog(CodeBuffer& owner, std::vector<int> parts) : SignalNode(owner), parts_(parts) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::Abs; }
  void AllocateState() override {
    SignalNode::AllocateState();
    // The returned offsets are dropped; a refused part is noticed through the buffer's status,
    // which Prepare reports.
    for (int part : parts_) owner.AllocStateBytes(part);
  }

 private:
  std::vector<int> parts_;
};

TEST(PrepareTest, ReportsResourceFailures) {
  {
    kolt::SampleMemory memory;
    CodeBuffer buffer(memory);
    // Two parts of 2^30 bytes make 2^31, one more than INT32_MAX, so they cannot both fit whatever
    // value kStateLimit has.
    buffer.Make<StateHog>(std::vector<int>{1 << 30, 1 << 30});
    // Refused before any state memory is taken.
    EXPECT_EQ(buffer.Prepare(64, 22050.0f, 0), CodeBuffer::kProgramTooComplex);
    EXPECT_TRUE(buffer.StateMemory().empty());
    EXPECT_EQ(buffer.BuildBlock(64), CodeBuffer::kInvalidParameter);
  }
  {
    kolt::SampleMemory memory(1 << 16);
    CodeBuffer buffer(memory);
    std::vector<std::uint8_t> sink;
    buffer.Make<kolt::OutFileNode>(std::make_unique<graph_harness::MemoryWriter>(sink),
                                   std::vector<SignalNode*>{buffer.Make<kolt::ConstantNode>(1)}, 2);
    // The graph's state is tiny here, so the refusal comes from the sample memory, which is too
    // small for a block of 65536 frames.
    EXPECT_EQ(buffer.Prepare(1 << 16, 22050.0f, 0), CodeBuffer::kNotEnoughMemory);
    EXPECT_EQ(buffer.BuildBlock(64), CodeBuffer::kInvalidParameter);
    // Running after a refused build must be harmless and write no samples.
    buffer.Execute(64);
    EXPECT_TRUE(sink.empty());
  }
}

// A block of no frames never moves the sample position, so a run of such blocks would never
// reach its end; one frame is the shortest block.
TEST(PrepareTest, RefusesBlocksOfNoFrames) {
  const struct {
    std::int32_t length;
    std::int16_t status;
  } cases[] = {{0, CodeBuffer::kInvalidParameter},
               {-1, CodeBuffer::kInvalidParameter},
               {INT32_MIN, CodeBuffer::kInvalidParameter},
               {1, 0}};
  for (const auto& c : cases) {
    kolt::SampleMemory memory;
    CodeBuffer buffer(memory);
    buffer.Make<kolt::ConstantNode>(1);
    EXPECT_EQ(buffer.Prepare(c.length, 22050.0f, 0), c.status) << c.length;
    // The same status is expected twice because a refused Prepare leaves the buffer unprepared,
    // and even a valid length of 1 is then turned down.
    EXPECT_EQ(buffer.BuildBlock(1), c.status) << c.length;
  }
}

// Records the calls the code buffer makes, to check the order of its walks.
class Recorder : public SignalNode {
 public:
  Recorder(CodeBuffer& owner, std::vector<std::string>& log, std::string name, bool emitted)
      : SignalNode(owner), log_(log), name_(std::move(name)), emitted_(emitted) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::MidiSequencer; }
  // The base method is not called, unlike in StateHog, so a Recorder reserves no state.
  void AllocateState() override { Note("AllocateState"); }
  void AllocateMemory() override { Note("AllocateMemory"); }
  void InitState() override { Note("InitState"); }
  void ReleaseMemory() override { Note("ReleaseMemory"); }
  void BeginBlock() override {
    SignalNode::BeginBlock();
    Note("BeginBlock");
  }
  void Resolve() override {
    // The count decides whether the buffer asks for a statement: node 2 leaves it alone and gets
    // no EmitStatement in the expected log.
    if (emitted_) emitCount = 1;
    Note("Resolve");
  }
  void EmitStatement() override { Note("EmitStatement"); }
  void BeforeRun() override { Note("BeforeRun"); }
  void AfterRun() override { Note("AfterRun"); }
  void Skip(std::int32_t samples) override { Note("Skip " + std::to_string(samples)); }

 private:
  void Note(const std::string& what) { log_.push_back(what + " " + name_); }
  // Held by reference, so the log has to outlive the nodes. The test declares it outside the
  // buffer's scope for that reason.
  std::vector<std::string>& log_;
  std::string name_;
  bool emitted_;
};

// Each walk visits all nodes before the next begins. Setup, BeginBlock, Resolve, BeforeRun and
// Skip go in creation order; EmitStatement, AfterRun and ReleaseMemory go backwards. The buffer is
// destroyed before the log is compared, which also shows that destruction after Release does not
// release the nodes a second time.
TEST(CodeBufferTest, WalksRunInProtocolOrder) {
  std::vector<std::string> log;
  kolt::SampleMemory memory;
  {
    CodeBuffer buffer(memory);
    buffer.Make<Recorder>(log, "1", true);
    buffer.Make<Recorder>(log, "2", false);
    buffer.Make<Recorder>(log, "3", true);
    ASSERT_EQ(buffer.Prepare(8, 22050.0f, 0), 0);
    ASSERT_EQ(buffer.BuildBlock(8), 0);
    buffer.Execute(8);
    EXPECT_EQ(buffer.samplePosition, 8);
    // The position is 8 after the run, so seeking to 8 or to a negative position calls no node.
    // Seeking to 100 skips 100 - 8 = 92, and going back to 40 skips 40 - 100 = -60.
    buffer.Seek(8);
    buffer.Seek(-5);
    buffer.Seek(100);
    buffer.Seek(40);
    buffer.Release();
  }
  const std::vector<std::string> expected = {
      "AllocateState 1",  "AllocateState 2",  "AllocateState 3", "AllocateMemory 1",
      "AllocateMemory 2", "AllocateMemory 3", "InitState 1",     "InitState 2",
      "InitState 3",      "BeginBlock 1",     "BeginBlock 2",    "BeginBlock 3",
      "Resolve 1",        "Resolve 2",        "Resolve 3",       "EmitStatement 3",
      "EmitStatement 1",  "BeforeRun 1",      "BeforeRun 2",     "BeforeRun 3",
      "AfterRun 3",       "AfterRun 2",       "AfterRun 1",      "Skip 92 1",
      "Skip 92 2",        "Skip 92 3",        "Skip -60 1",      "Skip -60 2",
      "Skip -60 3",       "ReleaseMemory 3",  "ReleaseMemory 2", "ReleaseMemory 1"};
  EXPECT_EQ(log, expected);
}

TEST(CodeBufferTest, GraphWithoutOutputsHasNoPerSampleCode) {
  kolt::SampleMemory memory;
  CodeBuffer buffer(memory);
  buffer.Make<kolt::SumNode>(buffer.Make<kolt::MidiValueNode>(3),
                             buffer.Make<kolt::ConstantNode>(4));
  ASSERT_EQ(buffer.Prepare(100, 22050.0f, 0), 0);
  ASSERT_EQ(buffer.BuildBlock(100), 0);
  EXPECT_TRUE(buffer.Emit().Operations().empty());
  EXPECT_EQ(buffer.EventTable(), Table({0, 100, 0, 0}));
  // CodeOffset counts the event table as well as the code, so even a graph without operations has
  // a routine larger than its table.
  EXPECT_GT(buffer.CodeOffset(), buffer.EventTable().size());
  buffer.Execute(100);
}

TEST(CodeBufferTest, EmptyAndOverlongBlocksBuildNoRoutine) {
  kolt::SampleMemory memory;
  CodeBuffer buffer(memory);
  std::vector<std::uint8_t> sink;
  buffer.Make<kolt::OutFileNode>(std::make_unique<graph_harness::MemoryWriter>(sink),
                                 std::vector<SignalNode*>{buffer.Make<kolt::ConstantNode>(7)}, 2);
  EXPECT_EQ(buffer.BuildBlock(8), CodeBuffer::kInvalidParameter) << "not prepared yet";
  ASSERT_EQ(buffer.Prepare(64, 22050.0f, 0), 0);
  // A block of no frames is accepted but makes no routine, whereas 65 frames exceed the 64
  // prepared and are an error. Execute must do nothing after either, so the position stays at 0.
  EXPECT_EQ(buffer.BuildBlock(0), 0);
  EXPECT_EQ(buffer.CodeOffset(), 0u);
  buffer.Execute(0);
  EXPECT_EQ(buffer.BuildBlock(65), CodeBuffer::kInvalidParameter);
  EXPECT_EQ(buffer.CodeOffset(), 0u);
  buffer.Execute(65);
  EXPECT_EQ(buffer.samplePosition, 0);
  EXPECT_TRUE(sink.empty());
}

TEST(CodeBufferTest, DisposeNodeRemovesOnlyThatNode) {
  kolt::SampleMemory memory;
  CodeBuffer buffer(memory);
  SignalNode* a = buffer.Make<kolt::ConstantNode>(1);
  SignalNode* b = buffer.Make<kolt::ConstantNode>(2);
  SignalNode* c = buffer.Make<kolt::ConstantNode>(3);
  buffer.DisposeNode(b);
  ASSERT_EQ(buffer.Nodes().size(), 2u);
  // The remaining nodes keep their creation order and their addresses, so pointers held to them
  // stay valid.
  EXPECT_EQ(buffer.Nodes()[0].get(), a);
  EXPECT_EQ(buffer.Nodes()[1].get(), c);
}

// A block whose code passes 64 KiB gets larger code memory instead of overflowing it.
TEST(CodeBufferTest, CodeLargerThan64KiBGrowsTheCodeMemory) {
  // Enough products of a value kept in a register to make more than 64 KiB of code.
  constexpr int kProducts = 4000;
  RunSettings settings;
  settings.blockLength = 32;
  settings.keepListings = false;
  // Leaves out kClipEnabled, because the expected sample is the sum wrapped to 16 bits and
  // clipping would change it.
  settings.options = 0;
  const auto outcome = RunBoth(
      [](Graph& g) {
        SignalNode* x = g.buffer.Make<kolt::MidiValueNode>(0);
        // The value changes at sample 3, so x is not constant over the block and the products
        // cannot be folded into one number.
        g.Change(x, 0, 3, 5 << 15);
        SignalNode* factor = g.Raw(9830);
        auto* sum = g.buffer.Make<kolt::SumNode>(x, x);
        for (int i = 0; i < kProducts; ++i) {
          sum->AddOperand(g.buffer.Make<kolt::ProductNode>(x, factor));
        }
        g.Output({sum});
      },
      settings);
  ASSERT_EQ(outcome.buildStatus, std::vector<std::int16_t>{0});
  EXPECT_GT(outcome.graph->buffer.CodeOffset(), 65536u);
  const auto samples = Output16(outcome);
  ASSERT_EQ(samples.size(), 32u);
  EXPECT_EQ(samples[0], 0);
  const std::int64_t x = 5 << 15;
  // Each product is (163840 * 9830) >> 15 = 49150, so the sum is 327680 + 4000 * 49150 =
  // 196927680. Its low 16 bits are 57536, which reads as -8000 in a signed sample.
  const auto sum = static_cast<std::uint32_t>(2 * x + kProducts * ((x * 9830) >> 15));
  EXPECT_EQ(samples[3], static_cast<std::int16_t>(sum & 0xFFFF));
}

TEST(CodeBufferTest, InterpreterCanBeSelectedAndChangedBetweenBlocks) {
  kolt::SampleMemory memory;
  CodeBuffer buffer(memory, kolt::BackendKind::Interpreter);
  EXPECT_EQ(buffer.SelectedBackend(), kolt::BackendKind::Interpreter);
  std::vector<std::uint8_t> sink;
  auto* x = buffer.Make<kolt::MidiValueNode>(100);
  buffer.Make<kolt::OutFileNode>(std::make_unique<graph_harness::MemoryWriter>(sink),
                                 std::vector<SignalNode*>{x}, 2);
  buffer.Make<graph_harness::ScriptNode>([x](int block) {
    if (block == 1) x->SetValueAt(200, 2);
  });
  ASSERT_EQ(buffer.Prepare(4, 22050.0f, 0), 0);
  ASSERT_EQ(buffer.BuildBlock(4), 0);
  buffer.Execute(4);
  // Changed between an Execute and the next BuildBlock, so the second block is built for the new
  // backend. The value 100 lives on in the state and fills that block's first two samples, until
  // the write at sample 2 makes it 200.
  buffer.SetBackend(kolt::BackendKind::MachineCode);
  ASSERT_EQ(buffer.BuildBlock(4), 0);
  buffer.Execute(4);
  EXPECT_EQ(graph_harness::Samples16(sink),
            (std::vector<std::int16_t>{100, 100, 100, 100, 100, 100, 200, 200}));
}

}  // namespace
