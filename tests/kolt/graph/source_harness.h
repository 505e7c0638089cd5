#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/signal_node.h"
#include "tests/kolt/graph/both_backends.h"

namespace source_harness {

// Stores its input's full 32-bit value for every sample into a buffer in SampleMemory and
// appends the block's values to a sink after every run, so that tests see values beyond the
// 16-bit range of an output.
class ProbeNode : public kolt::SignalNode {
 public:
  ProbeNode(kolt::CodeBuffer& owner, kolt::SignalNode* input, std::vector<std::uint8_t>& sink)
      : SignalNode(owner), input(input), sink_(sink) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::OutFile; }
  // Its code never changes; it hands the block's values over after the run.
  std::uint8_t BlockNeeds() const override { return kRunsWithBlock; }
  void AllocateMemory() override {
    buffer_ = owner.AllocSampleBlock(std::int64_t{4} * owner.blockLength);
  }
  void ReleaseMemory() override { owner.FreeSampleBlock(buffer_); }
  void Resolve() override {
    CountUse(input);
    ++emitCount;
    owner.perSampleRequests |= 1;
  }
  void EmitStatement() override {
    input->EmitUse();
    const auto offset = static_cast<std::int32_t>(owner.SampleBlockOffset(buffer_));
    Emit().Store(kolt::SampleAt(offset, kolt::Emitter::I, 4), kolt::Width::Int32,
                 kolt::Emitter::R(kolt::Emitter::A));
  }
  void AfterRun() override {
    const std::uint8_t* data = owner.Samples().Data(buffer_);
    sink_.insert(sink_.end(), data, data + 4 * owner.currentLength);
  }

  kolt::SignalNode* input;

 private:
  std::vector<std::uint8_t>& sink_;
  kolt::SampleHandle buffer_ = 0;
};

// A signal whose value at sample k of the run is values[k] (0 past the end): before every run
// it copies the block's values into a buffer that the code reads at SampleIndex.
class SequenceNode : public kolt::SignalNode {
 public:
  SequenceNode(kolt::CodeBuffer& owner, std::vector<std::int32_t> values)
      : SignalNode(owner), values(std::move(values)) {}
  // A stream of values, as a sound file gives them.
  kolt::NodeKind Kind() const override { return kolt::NodeKind::InFile; }
  // Its code never changes; it fills the block's values in before the run.
  std::uint8_t BlockNeeds() const override { return kRunsWithBlock; }
  void AllocateMemory() override {
    buffer_ = owner.AllocSampleBlock(std::int64_t{4} * owner.blockLength);
  }
  void ReleaseMemory() override { owner.FreeSampleBlock(buffer_); }
  void Resolve() override { owner.perSampleRequests |= 1; }
  void EmitCompute() override {
    const auto offset = static_cast<std::int32_t>(owner.SampleBlockOffset(buffer_));
    Emit().Load(kolt::Emitter::A, kolt::Operand::At(kolt::SampleAt(offset, kolt::Emitter::I, 4)));
  }
  void BeforeRun() override {
    std::uint8_t* data = owner.Samples().Data(buffer_);
    for (std::int32_t i = 0; i < owner.currentLength; ++i) {
      const std::size_t k =
          static_cast<std::size_t>(owner.samplePosition) + static_cast<std::size_t>(i);
      const std::int32_t v = k < values.size() ? values[k] : 0;
      std::memcpy(data + 4 * i, &v, 4);
    }
  }

  std::vector<std::int32_t> values;

 private:
  kolt::SampleHandle buffer_ = 0;
};

// A probe of `node` whose values land in the graph's next sink (outcome.written[index]).
inline ProbeNode* Probe(graph_harness::Graph& graph, kolt::SignalNode* node) {
  graph.sinks.push_back(std::make_unique<std::vector<std::uint8_t>>());
  return graph.buffer.Make<ProbeNode>(node, *graph.sinks.back());
}

// The 32-bit values a probe recorded.
inline std::vector<std::int32_t> Values32(const graph_harness::Outcome& outcome,
                                          std::size_t index = 0) {
  std::vector<std::int32_t> values;
  if (index >= outcome.written.size()) return values;
  const std::vector<std::uint8_t>& bytes = outcome.written[index];
  values.resize(bytes.size() / 4);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// Copies `bytes` into a new range of the graph's sample memory.
inline kolt::SampleHandle StoreSample(graph_harness::Graph& graph,
                                      const std::vector<std::uint8_t>& bytes) {
  const kolt::SampleHandle handle = graph.memory.SampleAlloc(bytes.size());
  if (handle != 0 && !bytes.empty())
    std::memcpy(graph.memory.Data(handle), bytes.data(), bytes.size());
  return handle;
}

// Little-endian bytes of 16-bit samples.
inline std::vector<std::uint8_t> Bytes16(const std::vector<std::int16_t>& samples) {
  std::vector<std::uint8_t> bytes(2 * samples.size());
  if (!samples.empty()) std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// A listing line count of operations starting with `prefix` over every block.
inline int CountInBlock(const graph_harness::Outcome& outcome, std::size_t block,
                        const std::string& prefix) {
  return block < outcome.listings.size() ? graph_harness::CountOps(outcome.listings[block], prefix)
                                         : 0;
}

}  // namespace source_harness
