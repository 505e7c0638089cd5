#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/conversions.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/selection_nodes.h"
#include "kolt/graph/value_nodes.h"

namespace graph_harness {

// A sound-file writer that keeps the bytes in memory; it can be told to fail.
class MemoryWriter : public kolt::SoundFileWriter {
 public:
  explicit MemoryWriter(std::vector<std::uint8_t>& sink) : sink_(sink) {}
  void Write(const void* bytes, std::size_t count) override {
    if (failWrites) {
      ok_ = false;
      return;
    }
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    sink_.insert(sink_.end(), p, p + count);
  }
  void Close() override {
    ++closes;
    if (closeCounter) ++*closeCounter;
  }
  bool Ok() const override { return ok_; }
  int SystemError() const override { return ok_ ? 0 : 28; }
  const std::string& Path() const override { return path_; }

  bool failWrites = false;
  int closes = 0;
  // Counts closes where the writer itself may be gone.
  int* closeCounter = nullptr;

 private:
  std::vector<std::uint8_t>& sink_;
  bool ok_ = true;
  std::string path_ = "memory";
};

// Stands where the MIDI sequencer stands, last in the node list: its BeginBlock runs after every
// other node's and delivers the block's timed changes.
class ScriptNode : public kolt::SignalNode {
 public:
  ScriptNode(kolt::CodeBuffer& owner, std::function<void(int block)> script)
      : SignalNode(owner), script_(std::move(script)) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::MidiSequencer; }
  std::uint8_t BlockNeeds() const override { return kBeginsEveryBlock; }
  void BeginBlock() override {
    SignalNode::BeginBlock();
    if (script_) script_(block_);
    ++block_;
  }

 private:
  std::function<void(int)> script_;
  int block_ = 0;
};

// A code buffer with its own sample memory, and helpers to make nodes.
struct Graph {
  explicit Graph(kolt::BackendKind kind) : buffer(memory, kind) {}

  kolt::ConstantNode* Constant(double x) {
    return buffer.Make<kolt::ConstantNode>(kolt::RoundToInt32(x * 32768.0));
  }
  kolt::ConstantNode* Raw(std::int32_t v) { return buffer.Make<kolt::ConstantNode>(v); }
  // An output into `written` (the first output made), or into a sink of its own.
  kolt::OutFileNode* Output(std::vector<kolt::SignalNode*> inputs, int width = 2) {
    sinks.push_back(std::make_unique<std::vector<std::uint8_t>>());
    auto writer = std::make_unique<MemoryWriter>(*sinks.back());
    writers.push_back(writer.get());
    return buffer.Make<kolt::OutFileNode>(std::move(writer), std::move(inputs), width);
  }
  // A feedback accumulator: y = y(previous sample) + step.
  kolt::SignalNode* Accumulator(std::int32_t step) {
    auto* forward = buffer.Make<kolt::ForwardNode>();
    auto* sum = buffer.Make<kolt::SumNode>(forward, Raw(step));
    forward->Bind(sum);
    return sum;
  }
  void Script(std::function<void(int block)> script) { buffer.Make<ScriptNode>(std::move(script)); }
  // Sets `node` to `value` at sample `time` of block `block`, as the MIDI sequencer would.
  // Changes of one block must be given in the order of their times.
  void Change(kolt::SignalNode* node, int block, std::int32_t time, std::int32_t value) {
    changes.push_back({node, block, time, value});
  }

  struct Timed {
    kolt::SignalNode* node;
    int block;
    std::int32_t time;
    std::int32_t value;
  };

  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> sinks;
  std::vector<MemoryWriter*> writers;
  std::vector<Timed> changes;
};

// What a run of several blocks left behind.
struct Outcome {
  std::int16_t prepareStatus = 0;
  std::vector<std::int16_t> buildStatus;
  std::vector<std::vector<std::uint8_t>> written;  // per output
  std::vector<std::vector<std::string>> listings;  // per block
  std::vector<std::vector<std::uint8_t>> tables;   // per block
  std::vector<std::uint8_t> state;                 // StateMemory at the end
  // The graph itself, kept alive so that callers can look at its nodes.
  std::unique_ptr<Graph> graph;
};

struct RunSettings {
  int blocks = 1;
  int blockLength = 16;
  std::uint16_t options = kolt::CodeBuffer::kClipEnabled;
  float sampleRate = 22050.0f;
  bool keepListings = true;
  // Checked: every block that reuses its routine is also built in full and compared.
  kolt::RebuildMode rebuild = kolt::RebuildMode::Checked;
  // The code buffer's shortest hold window; 1 gives every block only its own shapes.
  std::int32_t holdSamples = kolt::CodeBuffer::kHoldSamples;
};

using GraphBuilder = std::function<void(Graph&)>;

// Builds the random graph of type RandomGraphType made from `seed` and `args` with `settings`.
// The graph draws its settings first, as the one that made them did, so that every builder of
// the same seed builds the same graph.
template <typename RandomGraphType, typename... Args>
GraphBuilder RandomGraphBuilder(const RunSettings& settings, std::uint32_t seed, Args... args) {
  return [settings, seed, args...](Graph& graph) {
    RandomGraphType random(seed, args...);
    random.Settings();
    random.Build(graph, settings);
  };
}

inline Outcome Run(kolt::BackendKind kind, const GraphBuilder& build, const RunSettings& settings) {
  auto kept = std::make_unique<Graph>(kind);
  Graph& graph = *kept;
  build(graph);
  if (!graph.changes.empty()) {
    graph.Script([&graph](int block) {
      for (const Graph::Timed& change : graph.changes) {
        if (change.block == block) change.node->SetValueAt(change.value, change.time);
      }
    });
  }
  Outcome outcome;
  graph.buffer.SetRebuildMode(settings.rebuild);
  graph.buffer.holdSamples = settings.holdSamples;
  outcome.prepareStatus =
      graph.buffer.Prepare(settings.blockLength, settings.sampleRate, settings.options);
  if (outcome.prepareStatus == 0) {
    for (int block = 0; block < settings.blocks; ++block) {
      const std::int16_t status = graph.buffer.BuildBlock(settings.blockLength);
      outcome.buildStatus.push_back(status);
      if (settings.keepListings) outcome.listings.push_back(graph.buffer.Emit().Listing());
      outcome.tables.push_back(graph.buffer.EventTable());
      if (status == 0) graph.buffer.Execute(settings.blockLength);
    }
  }
  for (auto& sink : graph.sinks) outcome.written.push_back(*sink);
  outcome.state = graph.buffer.StateMemory();
  outcome.graph = std::move(kept);
  return outcome;
}

// Little-endian 16-bit samples of a byte stream.
inline std::vector<std::int16_t> Samples16(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace graph_harness
