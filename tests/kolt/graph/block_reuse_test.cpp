#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/interpreter_backend.h"
#include "kolt/graph/machine_code_backend.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/wavegen_node.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using graph_harness::Outcome;
using graph_harness::RunSettings;
using kolt::BackendKind;
using kolt::CodeBuffer;
using kolt::RebuildMode;
using kolt::SampleNode;
using source_harness::Probe;
using source_harness::Values32;

constexpr int kBlock = 16;
constexpr int kBlocks = 8;
// The block in which each case changes the state of exactly one node; the blocks before it
// change nothing, so that they reuse their routine.
constexpr int kChangeBlock = 4;

// A graph in which one node's state changes in block kChangeBlock (or through the block's
// options), and what the probe must read in that block.
struct Case {
  std::string name;
  std::function<void(Graph&)> build;
  // The probe's values in block kChangeBlock.
  std::vector<std::int32_t> changeBlock;
  // The options of each block, when they change.
  std::function<std::uint16_t(int block)> options;
};

std::vector<std::int32_t> Repeated(std::int32_t value, int count = kBlock) {
  return std::vector<std::int32_t>(static_cast<std::size_t>(count), value);
}

std::vector<std::int32_t> Joined(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A sample of 8-bit frames 1, 2, 3, ... (× 256 in signal units), started by a script.
SampleNode* Ramp(Graph& graph, int frames, kolt::SignalNode* step) {
  std::vector<std::uint8_t> bytes;
  for (int i = 1; i <= frames; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return graph.buffer.Make<SampleNode>(1, 1, step, source_harness::StoreSample(graph, bytes),
                                       frames);
}

// Ramp frames from frame 32 on at half speed, interpolated: frame f holds f + 1, and every
// second sample lies halfway to the next frame.
std::vector<std::int32_t> HalfSpeedFromFrame32() {
  std::vector<std::int32_t> values;
  for (int i = 0; i < kBlock; ++i) values.push_back((32 + i / 2 + 1) * 256 + (i % 2) * 128);
  return values;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"a value set at the start of the block",
                   [](Graph& g) {
                     auto* v = g.buffer.Make<kolt::MidiValueNode>(7);
                     g.Change(v, kChangeBlock, 0, 1000);
                     Probe(g, v);
                   },
                   Repeated(1000),
                   {}});
  cases.push_back({"a value set inside the block, constant again in the next",
                   [](Graph& g) {
                     auto* v = g.buffer.Make<kolt::MidiValueNode>(7);
                     g.Change(v, kChangeBlock, 5, 1000);
                     Probe(g, kolt::Add(v, g.Raw(1)));
                   },
                   Joined(Repeated(8, 5), Repeated(1001, kBlock - 5)),
                   {}});
  cases.push_back({"a note starting a silent sample inside the block",
                   [](Graph& g) {
                     auto* sample = Ramp(g, 64, g.Raw(65536));
                     Probe(g, g.buffer.Make<kolt::SampleChannelNode>(sample, 0));
                     g.Script([sample](int block) {
                       if (block == kChangeBlock) sample->Trigger(true, 10);
                     });
                   },
                   Joined(Repeated(0, 10), {256, 512, 768, 1024, 1280, 1536}),
                   {}});
  cases.push_back({"a sample reaching its end in the block before",
                   [](Graph& g) {
                     // Started at the start of block kChangeBlock - 2, 24 frames play 23 of
                     // them and end in block kChangeBlock - 1.
                     auto* sample = Ramp(g, 24, g.Raw(65536));
                     Probe(g,
                           kolt::Add(g.buffer.Make<kolt::SampleChannelNode>(sample, 0), g.Raw(5)));
                     g.Script([sample](int block) {
                       if (block == kChangeBlock - 2) sample->Trigger(true, 0);
                     });
                   },
                   Repeated(5),
                   {}});
  cases.push_back({"a sample reaching its end three blocks after its start",
                   [](Graph& g) {
                     // 71 frames at step 1.5 end after 47 samples, at the last sample of
                     // block kChangeBlock - 1, while the blocks since the start reuse their
                     // routine without asking.
                     auto* sample = Ramp(g, 71, g.Raw(98304));
                     Probe(g,
                           kolt::Add(g.buffer.Make<kolt::SampleChannelNode>(sample, 0), g.Raw(5)));
                     g.Script([sample](int block) {
                       if (block == kChangeBlock - 3) sample->Trigger(true, 0);
                     });
                   },
                   Repeated(5),
                   {}});
  cases.push_back({"a sample that could reach its end within the block",
                   [](Graph& g) {
                     // Started at the start of block kChangeBlock - 3, 56 frames at step 1.0
                     // reach E = 55 at sample 7 of block kChangeBlock, whose fetch needs its
                     // guard while the blocks before it reuse a routine without one.
                     auto* sample = Ramp(g, 56, g.Raw(65536));
                     Probe(g,
                           kolt::Add(g.buffer.Make<kolt::SampleChannelNode>(sample, 0), g.Raw(5)));
                     g.Script([sample](int block) {
                       if (block == kChangeBlock - 3) sample->Trigger(true, 0);
                     });
                   },
                   Joined({49 * 256 + 5, 50 * 256 + 5, 51 * 256 + 5, 52 * 256 + 5, 53 * 256 + 5,
                           54 * 256 + 5, 55 * 256 + 5},
                          Repeated(5, kBlock - 7)),
                   {}});
  cases.push_back({"a quality switch in the block",
                   [](Graph& g) {
                     auto* sample = Ramp(g, 4096, g.Raw(32768));
                     Probe(g, g.buffer.Make<kolt::SampleChannelNode>(sample, 0));
                     g.Script([sample](int block) {
                       if (block == 0) sample->Trigger(true, 0);
                     });
                   },
                   HalfSpeedFromFrame32(),
                   [](int block) -> std::uint16_t {
                     return block >= kChangeBlock ? CodeBuffer::kHighQuality : 0;
                   }});
  return cases;
}

// Runs the case with one backend in one mode, block by block, with the options it gives.
Outcome RunCase(const Case& c, BackendKind kind, RebuildMode mode, std::int64_t* reused) {
  RunSettings settings;
  settings.blocks = kBlocks;
  settings.blockLength = kBlock;
  settings.options = 0;
  settings.rebuild = mode;
  Outcome outcome = graph_harness::Run(
      kind,
      [&](Graph& g) {
        c.build(g);
        if (c.options) {
          g.Script([&g, &c](int block) { g.buffer.options = c.options(block); });
        }
      },
      settings);
  if (reused != nullptr) *reused = outcome.graph->buffer.ReusedBlocks();
  return outcome;
}

// The reused routines and the full builds give the same streams, tables, output and state on
// both backends; the blocks before the change reuse their routine, and the probe sees the
// change in the very block it was made in.
TEST(BlockReuseTest, OneNodeChangingReachesTheRoutineInItsBlock) {
  for (const Case& c : Cases()) {
    for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
      SCOPED_TRACE(c.name +
                   (kind == BackendKind::MachineCode ? ", machine code" : ", interpreter"));
      std::int64_t reused = 0;
      std::int64_t reusedInFull = 0;
      const Outcome changes = RunCase(c, kind, RebuildMode::Changes, &reused);
      const Outcome full = RunCase(c, kind, RebuildMode::Full, &reusedInFull);
      const Outcome checked = RunCase(c, kind, RebuildMode::Checked, nullptr);
      EXPECT_EQ(changes.listings, full.listings);
      EXPECT_EQ(changes.tables, full.tables);
      EXPECT_EQ(changes.written, full.written);
      EXPECT_EQ(changes.state, full.state);
      EXPECT_EQ(checked.written, full.written);
      EXPECT_EQ(reusedInFull, 0);
      EXPECT_GE(reused, 2) << "the blocks without a change reuse their routine";
      EXPECT_LE(reused, kBlocks - 2) << "the block of the change and the one after are built";
      const std::vector<std::int32_t> values = Values32(changes);
      ASSERT_EQ(values.size(), static_cast<std::size_t>(kBlock * kBlocks));
      const std::vector<std::int32_t> inBlock(values.begin() + kChangeBlock * kBlock,
                                              values.begin() + (kChangeBlock + 1) * kBlock);
      EXPECT_EQ(inBlock, c.changeBlock);
    }
  }
}

// A node asked every block whose code changes after a given number of samples, and that says
// so after every build.
class QuietNode : public kolt::SignalNode {
 public:
  QuietNode(CodeBuffer& owner, std::int64_t quiet, std::int64_t changesAfter)
      : SignalNode(owner), quiet_(quiet), changesAfter_(changesAfter) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::Constant; }
  std::uint8_t BlockNeeds() const override { return kAskedEveryBlock; }
  void Resolve() override { builtAt_ = owner.samplePosition; }
  bool CodeChanged() const override {
    ++asked;
    return owner.samplePosition - builtAt_ >= changesAfter_;
  }
  std::int64_t QuietSamples() const override { return quiet_; }

  mutable int asked = 0;

 private:
  std::int64_t quiet_;
  std::int64_t changesAfter_;
  std::int64_t builtAt_ = 0;
};

// The nodes asked every block are asked only once the samples they said they stay quiet for
// have run since the build, and a change found then is built in its block: a node quiet for
// 40 samples is first asked before the fourth block of 16 (48 samples on), which it changes;
// one quiet for none is asked before every block.
TEST(BlockReuseTest, AskedNodesAreAskedOnlyAfterTheirQuietSamples) {
  struct Quiet {
    std::int64_t quiet;
    int askedBeforeBlock3;
    std::int64_t reusedBeforeBlock3;
  };
  for (const Quiet q : {Quiet{40, 0, 2}, Quiet{0, 2, 2}}) {
    SCOPED_TRACE(q.quiet);
    kolt::SampleMemory memory;
    CodeBuffer buffer(memory, BackendKind::Interpreter);
    buffer.SetRebuildMode(RebuildMode::Changes);
    auto* node = buffer.Make<QuietNode>(q.quiet, 48);
    ASSERT_EQ(buffer.Prepare(kBlock, 22050.0f, 0), 0);
    for (int block = 0; block < 3; ++block) {
      ASSERT_EQ(buffer.BuildBlock(kBlock), 0);
      buffer.Execute(kBlock);
    }
    EXPECT_EQ(node->asked, q.askedBeforeBlock3);
    EXPECT_EQ(buffer.ReusedBlocks(), q.reusedBeforeBlock3);
    ASSERT_EQ(buffer.BuildBlock(kBlock), 0);
    EXPECT_EQ(node->asked, q.askedBeforeBlock3 + 1);
    EXPECT_EQ(buffer.ReusedBlocks(), q.reusedBeforeBlock3) << "the change is built in its block";
  }
}

// A graph that changes nothing builds its first block and reuses it from then on; the reused
// routine runs as the built one does.
TEST(BlockReuseTest, AnUnchangedGraphBuildsOnce) {
  for (BackendKind kind : {BackendKind::MachineCode, BackendKind::Interpreter}) {
    RunSettings settings;
    settings.blocks = 6;
    settings.blockLength = kBlock;
    settings.rebuild = RebuildMode::Changes;
    const Outcome outcome = graph_harness::Run(
        kind,
        [](Graph& g) {
          auto* delta = g.buffer.Make<kolt::DeltaNode>(1000.0f);
          Probe(g, g.buffer.Make<kolt::WaveGenNode>(1, delta));
        },
        settings);
    EXPECT_EQ(outcome.graph->buffer.ReusedBlocks(), 5);
    const std::vector<std::int32_t> values = Values32(outcome);
    ASSERT_EQ(values.size(), 6u * kBlock);
    // A saw keeps rising across the block boundaries (the phase is carried in StateMemory).
    for (int block = 1; block < 6; ++block) {
      EXPECT_NE(values[block * kBlock], values[block * kBlock - 1]) << block;
    }
  }
}

// A value that no node reads changes no code: the blocks go on reusing the routine while it
// changes at the start of every block, and a value that is read rebuilds every block.
TEST(BlockReuseTest, AValueNoNodeReadsChangesNoCode) {
  for (const bool read : {false, true}) {
    RunSettings settings;
    settings.blocks = 6;
    settings.blockLength = kBlock;
    settings.rebuild = RebuildMode::Checked;
    const Outcome outcome = graph_harness::Run(
        BackendKind::Interpreter,
        [read](Graph& g) {
          auto* control = g.buffer.Make<kolt::MidiValueNode>(0);
          for (int block = 1; block < 6; ++block) g.Change(control, block, 0, 100 * block);
          Probe(g, read ? static_cast<kolt::SignalNode*>(control) : g.Raw(3));
        },
        settings);
    EXPECT_EQ(outcome.graph->buffer.ReusedBlocks(), read ? 0 : 5) << read;
    const std::vector<std::int32_t> values = Values32(outcome);
    ASSERT_EQ(values.size(), 6u * kBlock);
    EXPECT_EQ(values.back(), read ? 500 : 3);
  }
}

// An event table: for each run, its writes of `value` to the dword at `address`, then the
// number of samples of the run.
std::vector<std::uint8_t> Table(const std::vector<std::pair<std::int32_t, std::int32_t>>& runs,
                                std::uint32_t address) {
  std::vector<std::uint8_t> table;
  auto dword = [&](std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
      table.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  for (const auto& [value, samples] : runs) {
    dword(address);
    table.push_back(static_cast<std::uint8_t>(value));
    table.push_back(static_cast<std::uint8_t>(value >> 8));
    dword(0);
    dword(static_cast<std::uint32_t>(samples));
  }
  dword(0);
  dword(0);
  return table;
}

// A routine given a new event table is the routine built with that table: the same machine
// code, and on both backends the same sums of the values the table writes.
TEST(BlockReuseTest, ANewEventTableKeepsTheTranslatedStream) {
  kolt::Emitter emitter;
  emitter.Clear();
  emitter.LoadSlot(8);
  emitter.AddSlot(12);
  emitter.StoreSlot(12);
  emitter.Finish();
  const std::vector<std::uint8_t> first = Table({{5, 3}}, 8);
  const std::vector<std::uint8_t> second = Table({{5, 3}, {9, 2}, {-1, 4}}, 8);
  auto sumOf = [](kolt::Backend& backend) {
    std::vector<std::uint8_t> state(16, 0);
    kolt::RoutineMemory memory;
    memory.state = state.data();
    memory.stateSize = state.size();
    backend.Run(memory);
    std::int32_t sum = 0;
    std::memcpy(&sum, state.data() + 12, 4);
    return sum;
  };
  kolt::InterpreterBackend replacedInterpreter;
  replacedInterpreter.Build(emitter, first);
  EXPECT_EQ(sumOf(replacedInterpreter), 15);
  replacedInterpreter.ReplaceTable(second);
  EXPECT_EQ(sumOf(replacedInterpreter), 15 + 18 + 0xFFFF * 4);
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no machine code on this processor";
  kolt::MachineCodeBackend replaced;
  replaced.Build(emitter, first);
  EXPECT_EQ(sumOf(replaced), 15);
  replaced.ReplaceTable(second);
  kolt::MachineCodeBackend built;
  built.Build(emitter, second);
  EXPECT_EQ(replaced.Code(), built.Code());
  EXPECT_EQ(sumOf(replaced), 15 + 18 + 0xFFFF * 4);
}

// The checking mode finds a routine that a node changed without saying so.
TEST(BlockReuseTest, CheckingFindsAnUnannouncedChange) {
  RunSettings settings;
  settings.blocks = 1;
  settings.blockLength = kBlock;
  settings.rebuild = RebuildMode::Checked;
  const Outcome outcome = graph_harness::Run(
      BackendKind::Interpreter, [](Graph& g) { Probe(g, g.buffer.Make<kolt::ConstantNode>(3)); },
      settings);
  CodeBuffer& buffer = outcome.graph->buffer;
  ASSERT_EQ(buffer.BuildBlock(kBlock), 0) << "nothing changed: reused and checked";
  EXPECT_EQ(buffer.ReusedBlocks(), 1);
  buffer.Nodes().front()->value = 4;
  EXPECT_THROW(buffer.BuildBlock(kBlock), std::logic_error);
}

}  // namespace
