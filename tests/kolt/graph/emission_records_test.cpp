#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/graph/emission_records.h"
#include "kolt/graph/emitter.h"
#include "tests/kolt/graph/graph_harness.h"
#include "tests/kolt/graph/random_graph.h"
#include "tests/kolt/graph/random_sources_graph.h"
#include "tests/support/scratch_dir.h"

namespace {

using graph_harness::Graph;
using kolt::BackendKind;
using kolt::Emitter;
using kolt::RebuildMode;

std::vector<std::string> Listing(const Emitter& emitter) {
  return emitter.Listing();
}

// A span with labels of its own goes into the next stream with them renumbered after the labels
// made there before it; one that jumps to a label made before it cannot be copied.
TEST(EmittedSpanTest, LabelsAreRenumberedAndOuterLabelsStopACopy) {
  Emitter emitter;
  emitter.Clear();
  const kolt::SpanStart start = emitter.BeginSpan();
  const kolt::Label skip = emitter.NewLabel();
  emitter.LoadSlot(8);
  emitter.Compare(Emitter::A, Emitter::Imm(0));
  emitter.JumpIf(kolt::Condition::Less, skip);
  emitter.Push(Emitter::A);
  emitter.Pop(Emitter::D);
  emitter.Bind(skip);
  kolt::EmittedSpan span;
  ASSERT_TRUE(emitter.EndSpan(start, span));
  EXPECT_EQ(span.deepest, 1);

  const kolt::Label outer = emitter.NewLabel();
  const kolt::SpanStart second = emitter.BeginSpan();
  emitter.Jump(outer);
  kolt::EmittedSpan jumping;
  EXPECT_FALSE(emitter.EndSpan(second, jumping));
  emitter.Bind(outer);

  emitter.Clear();
  const kolt::Label first = emitter.NewLabel();
  emitter.Bind(first);
  ASSERT_TRUE(emitter.CanSplice(span));
  emitter.Splice(span);
  emitter.Finish();
  EXPECT_EQ(Listing(emitter),
            (std::vector<std::string>{"Bind L0", "Load A, [S+8]", "Compare A, #0",
                                      "JumpIf Less, L1", "Push A", "Pop D", "Bind L1"}));
  EXPECT_EQ(emitter.MaxStackDepth(), 1);
  EXPECT_EQ(emitter.LabelCount(), 2u);
}

// One graph: the sum of kTerms terms, each a product of accumulators and a control value, and
// one term through a node type without a key.
constexpr int kTerms = 8;
constexpr int kBlocks = 6;
constexpr int kChangeBlock = 3;

struct Voices {
  std::vector<kolt::MidiValueNode*> levels;
};

Voices BuildVoices(Graph& graph) {
  Voices voices;
  kolt::SignalNode* sum = nullptr;
  for (int i = 0; i < kTerms; ++i) {
    auto* level = graph.buffer.Make<kolt::MidiValueNode>(1000 * (i + 1));
    voices.levels.push_back(level);
    kolt::SignalNode* wave = kolt::Add(graph.Accumulator(100 * (i + 3)), graph.Accumulator(7 + i));
    kolt::SignalNode* term = kolt::Multiply(kolt::Multiply(wave, level), graph.Accumulator(50));
    sum = sum ? kolt::Add(sum, term) : term;
  }
  auto* unkeyed = graph.buffer.Make<kolt::AbsNode>(graph.Accumulator(77));
  sum = kolt::Add(sum, unkeyed);
  graph.Output({sum});
  return voices;
}

struct BlockRecord {
  std::vector<std::string> listing;
  std::int64_t recorded = 0;
  std::int64_t copied = 0;
};

struct VoicesRun {
  std::vector<BlockRecord> blocks;
  std::vector<std::uint8_t> written;
};

// Runs the voices graph in `mode`, `change` changing its state at the start of kChangeBlock
// (and whatever it likes in the blocks after).
VoicesRun RunVoices(BackendKind kind, RebuildMode mode,
                    const std::function<void(Voices&, int block)>& change) {
  Graph graph(kind);
  Voices voices = BuildVoices(graph);
  graph.Script([&](int block) { change(voices, block); });
  graph.buffer.SetRebuildMode(mode);
  VoicesRun run;
  if (graph.buffer.Prepare(64, 22050.0f, kolt::CodeBuffer::kClipEnabled) != 0) return run;
  for (int block = 0; block < kBlocks; ++block) {
    EXPECT_EQ(graph.buffer.BuildBlock(64), 0);
    run.blocks.push_back({Listing(graph.buffer.Emit()), graph.buffer.RecordedOperations(),
                          graph.buffer.CopiedOperations()});
    graph.buffer.Execute(64);
  }
  run.written = *graph.sinks[0];
  return run;
}

struct ChangeCase {
  std::string name;
  std::function<void(Voices&, int block)> change;
};

std::vector<ChangeCase> ChangeCases() {
  return {
      {"a value changes between constants",
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[5]->SetValueAt(123, 0);
       }},
      {"a value goes varying inside the block",
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[2]->SetValueAt(4567, 20);
       }},
      {"a value goes constant at 0, dropping its term",
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[6]->SetValueAt(0, 0);
       }},
  };
}

// The change reaches the stream in the block it happens in, the stream equals the full
// emission's in every block, and only the changed term (with the sum around it and the term
// without a key) is emitted again: the other terms are copied.
TEST(EmissionRecordsTest, OneChangedNodeIsEmittedAgainAndTheRestCopied) {
  for (const BackendKind kind : {BackendKind::Interpreter, BackendKind::MachineCode}) {
    for (const ChangeCase& c : ChangeCases()) {
      SCOPED_TRACE(c.name);
      const VoicesRun full = RunVoices(kind, RebuildMode::Full, c.change);
      const VoicesRun changes = RunVoices(kind, RebuildMode::Changes, c.change);
      const VoicesRun checked = RunVoices(kind, RebuildMode::Checked, c.change);
      ASSERT_EQ(full.blocks.size(), static_cast<std::size_t>(kBlocks));
      ASSERT_EQ(changes.blocks.size(), full.blocks.size());
      for (int block = 0; block < kBlocks; ++block) {
        EXPECT_EQ(changes.blocks[block].listing, full.blocks[block].listing) << "block " << block;
        EXPECT_EQ(full.blocks[block].copied, 0) << "block " << block;
      }
      EXPECT_NE(full.blocks[kChangeBlock].listing, full.blocks[kChangeBlock - 1].listing);
      EXPECT_EQ(changes.written, full.written);
      EXPECT_EQ(checked.written, full.written);
      const BlockRecord& changed = changes.blocks[kChangeBlock];
      EXPECT_EQ(changed.recorded + changed.copied,
                static_cast<std::int64_t>(changed.listing.size()));
      // Seven of eight terms are copied: far more operations than are emitted again.
      EXPECT_GT(changed.copied, 2 * changed.recorded) << changed.recorded << " recorded";
    }
  }
}

// A node type that says its emission depends on less than it does: its code is an immediate it
// keeps, which its key leaves out, unless `honest`.
class HiddenValueNode : public kolt::SignalNode {
 public:
  HiddenValueNode(kolt::CodeBuffer& owner, bool honest) : SignalNode(owner), honest_(honest) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::Abs; }
  std::uint8_t BlockNeeds() const override { return 0; }
  // Long enough to be recorded on its own.
  void EmitCompute() override {
    Emit().LoadImmediate(hidden);
    for (int i = 0; i < 6; ++i) {
      Emit().AddSlot(valueSlot);
      Emit().ShiftRightArithmetic(1);
    }
    Emit().AddImmediate(hidden);
  }
  bool WriteEmissionKey(kolt::EmissionKey& key) const override {
    WriteCommonKey(key);
    if (honest_) key.UsesBlockKey();
    return true;
  }
  std::uint64_t BlockKey() const override { return static_cast<std::uint32_t>(hidden); }
  void Change(std::int32_t value) {
    hidden = value;
    owner.NoteCodeChange();
  }
  std::int32_t hidden = 5;

 private:
  bool honest_;
};

std::vector<std::vector<std::string>> RunHidden(bool honest, RebuildMode mode) {
  Graph graph(BackendKind::Interpreter);
  auto* node = graph.buffer.Make<HiddenValueNode>(honest);
  auto* level = graph.buffer.Make<kolt::MidiValueNode>(100);
  graph.Output({kolt::Multiply(node, graph.Accumulator(9)), level});
  graph.Script([&](int block) {
    if (block == 2) node->Change(11);
    if (block == 1 || block == 3) level->SetValueAt(200 + block, 0);
  });
  graph.buffer.SetRebuildMode(mode);
  std::vector<std::vector<std::string>> listings;
  if (graph.buffer.Prepare(16, 22050.0f, 0) != 0) return listings;
  for (int block = 0; block < 4; ++block) {
    graph.buffer.BuildBlock(16);
    listings.push_back(Listing(graph.buffer.Emit()));
    graph.buffer.Execute(16);
  }
  return listings;
}

// The checking mode catches a key that leaves out what the emission reads, where copying alone
// would keep the stale code; with the field in its key the node's code follows.
TEST(EmissionRecordsTest, TheCheckingModeCatchesAKeyThatLeavesAFieldOut) {
  const auto full = RunHidden(false, RebuildMode::Full);
  ASSERT_EQ(full.size(), 4u);
  EXPECT_NE(RunHidden(false, RebuildMode::Changes)[2], full[2]);
  EXPECT_THROW(RunHidden(false, RebuildMode::Checked), std::logic_error);
  EXPECT_EQ(RunHidden(true, RebuildMode::Changes), full);
  EXPECT_NO_THROW(RunHidden(true, RebuildMode::Checked));
}

// Random graphs over more blocks than their own tests run: every block that copies is emitted
// in full as well and compared (the checking mode), and what they write equals the full
// rebuild's. Some blocks must have copied.
TEST(EmissionRecordsTest, RandomGraphsCopyExactly) {
  testing_support::ScratchDir scratch;
  std::mt19937 rng(99);
  std::vector<std::string> files;
  for (int i = 0; i < 2; ++i) {
    std::string bytes(static_cast<std::size_t>(700 + 1500 * i), '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    files.push_back(scratch.Write("copy" + std::to_string(i) + ".raw", bytes));
  }
  std::int64_t copied = 0;
  for (std::uint32_t seed = 5100; seed < 5400; ++seed) {
    const bool sources = seed % 2 == 1;
    graph_harness::RunSettings settings;
    if (sources) {
      settings = graph_harness::RandomSourcesGraph(seed, files).Settings();
    } else {
      settings = graph_harness::RandomGraph(seed).Settings();
    }
    settings.blocks = 7;
    const auto build = [&](Graph& graph) {
      if (sources) {
        graph_harness::RandomSourcesGraph random(seed, files);
        random.Settings();
        random.Build(graph, settings);
      } else {
        graph_harness::RandomGraph random(seed);
        random.Settings();
        random.Build(graph, settings);
      }
    };
    settings.rebuild = RebuildMode::Checked;
    const auto checked = graph_harness::Run(BackendKind::MachineCode, build, settings);
    settings.rebuild = RebuildMode::Full;
    const auto full = graph_harness::Run(BackendKind::Interpreter, build, settings);
    ASSERT_EQ(checked.written, full.written) << "seed " << seed;
    ASSERT_EQ(checked.state, full.state) << "seed " << seed;
    copied += checked.graph->buffer.TotalCopiedOperations();
  }
  EXPECT_GT(copied, 0);
}

}  // namespace
