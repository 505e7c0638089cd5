#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/emission_records.h"
#include "kolt/graph/emitter.h"
#include "kolt/graph/sample_node.h"
#include "tests/kolt/graph/graph_harness.h"
#include "tests/kolt/graph/random_graph.h"
#include "tests/kolt/graph/random_sources_graph.h"
#include "tests/kolt/graph/source_harness.h"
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

// Graphs of kTerms terms summed into an output, each either a product of accumulators and a
// control value or a sample voice at a control value's level, and one term through a node type
// without a key.
constexpr int kTerms = 8;
constexpr int kBlocks = 6;
constexpr int kChangeBlock = 3;
constexpr int kBlockLength = 64;
// The sample voice that plays through its end, in the case that has one: started in block 0,
// it ends in block 3.
constexpr int kShortVoice = 7;
// The sample voice that is silent until a case starts it.
constexpr int kSilentVoice = 4;

struct Voices {
  std::vector<kolt::MidiValueNode*> levels;
  std::vector<kolt::SampleNode*> samples;
};

// 8-bit frames of a ramp that wraps.
std::vector<std::uint8_t> Ramp(int frames) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < frames; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 3 + 1));
  return bytes;
}

// `shortVoice`: voice kShortVoice ends in block 3.
Voices BuildVoices(Graph& graph, bool samples, bool shortVoice) {
  Voices voices;
  kolt::SignalNode* sum = nullptr;
  for (int i = 0; i < kTerms; ++i) {
    auto* level = graph.buffer.Make<kolt::MidiValueNode>(1000 * (i + 1));
    voices.levels.push_back(level);
    kolt::SignalNode* source = nullptr;
    if (samples) {
      const int frames = shortVoice && i == kShortVoice ? 3 * kBlockLength + 10 : 4000;
      auto* sample = graph.buffer.Make<kolt::SampleNode>(
          1, 1, graph.Raw(65536 + 4096 * i), source_harness::StoreSample(graph, Ramp(frames)),
          frames);
      voices.samples.push_back(sample);
      source = graph.buffer.Make<kolt::SampleChannelNode>(sample, 0);
    } else {
      source = kolt::Multiply(kolt::Add(graph.Accumulator(100 * (i + 3)), graph.Accumulator(7 + i)),
                              graph.Accumulator(50));
    }
    kolt::SignalNode* term = kolt::Multiply(source, level);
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

struct ChangeCase {
  std::string name;
  bool samples;
  // Changes the state of one node at the start of block kChangeBlock; -1: the change comes
  // from the routine (a sample reaching its end), in a block that is not known exactly.
  int changeBlock;
  std::function<void(Voices&, int block)> change;
};

// Runs the case's graph in `mode`; the sample voices but one start in block 0.
VoicesRun RunVoices(BackendKind kind, RebuildMode mode, const ChangeCase& c) {
  Graph graph(kind);
  Voices voices = BuildVoices(graph, c.samples, c.changeBlock < 0);
  graph.Script([&](int block) {
    if (block == 0) {
      for (int i = 0; i < static_cast<int>(voices.samples.size()); ++i) {
        if (i != kSilentVoice) voices.samples[static_cast<std::size_t>(i)]->Trigger(true, 0);
      }
    }
    c.change(voices, block);
  });
  graph.buffer.SetRebuildMode(mode);
  VoicesRun run;
  if (graph.buffer.Prepare(kBlockLength, 22050.0f, kolt::CodeBuffer::kHighQuality) != 0) {
    return run;
  }
  for (int block = 0; block < kBlocks; ++block) {
    EXPECT_EQ(graph.buffer.BuildBlock(kBlockLength), 0);
    run.blocks.push_back({Listing(graph.buffer.Emit()), graph.buffer.RecordedOperations(),
                          graph.buffer.CopiedOperations()});
    graph.buffer.Execute(kBlockLength);
  }
  run.written = *graph.sinks[0];
  return run;
}

std::vector<ChangeCase> ChangeCases() {
  return {
      {"a value changes between constants", false, kChangeBlock,
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[5]->SetValueAt(123, 0);
       }},
      {"a value goes varying inside the block", false, kChangeBlock,
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[2]->SetValueAt(4567, 20);
       }},
      {"a value goes constant at 0, dropping its term", false, kChangeBlock,
       [](Voices& v, int block) {
         if (block == kChangeBlock) v.levels[6]->SetValueAt(0, 0);
       }},
  };
}

// The change reaches the stream in the block it happens in, the stream equals the full
// emission's in every block, and only the changed voice (with the sum around it and the term
// without a key) is emitted again: the other voices are copied.
TEST(EmissionRecordsTest, OneChangedNodeIsEmittedAgainAndTheRestCopied) {
  for (const BackendKind kind : {BackendKind::Interpreter, BackendKind::MachineCode}) {
    for (const ChangeCase& c : ChangeCases()) {
      SCOPED_TRACE(c.name);
      const VoicesRun full = RunVoices(kind, RebuildMode::Full, c);
      const VoicesRun changes = RunVoices(kind, RebuildMode::Changes, c);
      const VoicesRun checked = RunVoices(kind, RebuildMode::Checked, c);
      ASSERT_EQ(full.blocks.size(), static_cast<std::size_t>(kBlocks));
      ASSERT_EQ(changes.blocks.size(), full.blocks.size());
      for (int block = 0; block < kBlocks; ++block) {
        EXPECT_EQ(changes.blocks[block].listing, full.blocks[block].listing) << "block " << block;
        EXPECT_EQ(full.blocks[block].copied, 0) << "block " << block;
      }
      EXPECT_EQ(changes.written, full.written);
      EXPECT_EQ(checked.written, full.written);
      int changed = 1;
      while (changed < kBlocks &&
             full.blocks[changed].listing == full.blocks[changed - 1].listing) {
        ++changed;
      }
      ASSERT_LT(changed, kBlocks) << "the stream never changed";
      if (c.changeBlock >= 0) {
        EXPECT_EQ(changed, c.changeBlock);
      }
      const BlockRecord& block = changes.blocks[changed];
      EXPECT_EQ(block.recorded + block.copied, static_cast<std::int64_t>(block.listing.size()));
      // Seven of eight voices are copied: far more operations than are emitted again.
      EXPECT_GT(block.copied, 2 * block.recorded) << block.recorded << " recorded";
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
