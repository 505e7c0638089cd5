/*
 * Turns a seed into run settings and a graph of arithmetic nodes, with a single random generator
 * behind each choice. Build first fills a pool with control values and unbound forward nodes, then
 * adds computed nodes whose inputs come from that pool or from fresh constants, binds the forwards
 * and finally attaches outputs. Settings and Build draw from the same generator, so what Build
 * makes depends on whether Settings ran before it on that object. To repeat a graph, start from a
 * new object with the same seed and node limit and make the same calls in the same order.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/kolt/graph/graph_harness.h"

namespace graph_harness {

// Builds a random graph from a seed: constants (powers of two, 0 and 1.0 among them), control
// values changed at random times, feedback through forward nodes, sums, products by constants
// and by signals, compares, abs, and one to three outputs of one or two channels and one or two
// bytes per sample. The same seed builds the same graph, so two backends can be compared.
class RandomGraph {
 public:
  // maxNodes must be at least 1, because Build draws the node count from 1 to maxNodes and the
  // distribution needs its low bound not to exceed its high one.
  explicit RandomGraph(std::uint32_t seed, int maxNodes = 40) : rng_(seed), maxNodes_(maxNodes) {}

  RunSettings Settings() {
    RunSettings settings;
    settings.blocks = Pick(1, 3);
    settings.blockLength = Pick(1, 200);
    settings.options = Chance(70) ? kolt::CodeBuffer::kClipEnabled : 0;
    settings.keepListings = false;
    return settings;
  }

  void Build(Graph& graph, const RunSettings& settings) {
    graph_ = &graph;
    pool_.clear();
    forwards_.clear();
    const int values = Pick(1, 4);
    for (int i = 0; i < values; ++i) MakeValue(settings);
    const int forwards = Pick(0, 3);
    for (int i = 0; i < forwards; ++i) {
      auto* forward = graph.buffer.Make<kolt::ForwardNode>();
      forwards_.push_back(forward);
      pool_.push_back(forward);
    }
    const int nodes = Pick(1, maxNodes_);
    for (int i = 0; i < nodes; ++i) MakeComputed();
    // Binding waits until the computed nodes are in the pool, so a forward can be bound to a node
    // that reads it, directly or through others, which closes a feedback loop.
    for (kolt::ForwardNode* forward : forwards_) forward->Bind(Any());
    const int outputs = Pick(1, 3);
    for (int i = 0; i < outputs; ++i) {
      std::vector<kolt::SignalNode*> inputs{Recent()};
      if (Chance(40)) inputs.push_back(Any());
      graph.Output(inputs, Chance(75) ? 2 : 1);
    }
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool Chance(int percent) { return Pick(1, 100) <= percent; }

  std::int32_t RandomValue() {
    switch (Pick(0, 6)) {
      case 0:
        return 0;
      case 1:
        return 32768;
      case 2:
        // The shift stops at 30 so that both signs fit in 32 bits; a draw of 15 gives 32768 or
        // -32768.
        return (Chance(50) ? 1 : -1) * (1 << Pick(0, 30));
      case 3:
        return Pick(-40000, 40000);
      case 4:
        return static_cast<std::int32_t>(rng_());
      default:
        return Pick(-32768, 32768);
    }
  }

  // The pool is not empty here, since Build makes at least one value before it first draws from
  // it.
  kolt::SignalNode* Any() { return pool_[static_cast<std::size_t>(Pick(0, Last()))]; }
  kolt::SignalNode* Recent() {
    return pool_[static_cast<std::size_t>(Pick(std::max(0, Last() - 3), Last()))];
  }
  int Last() { return static_cast<int>(pool_.size()) - 1; }

  kolt::SignalNode* Operand() {
    if (Chance(25)) return graph_->Raw(RandomValue());
    return Any();
  }

  void MakeValue(const RunSettings& settings) {
    auto* node = graph_->buffer.Make<kolt::MidiValueNode>(RandomValue());
    pool_.push_back(node);
    for (int block = 0; block < settings.blocks; ++block) {
      const int changes = Pick(0, 2);
      std::vector<std::int32_t> times;
      for (int i = 0; i < changes; ++i) times.push_back(Pick(0, settings.blockLength - 1));
      std::sort(times.begin(), times.end());
      for (std::int32_t time : times) graph_->Change(node, block, time, RandomValue());
    }
  }

  void MakeComputed() {
    kolt::CodeBuffer& buffer = graph_->buffer;
    kolt::SignalNode* made = nullptr;
    switch (Pick(0, 6)) {
      case 0: {
        auto* sum = buffer.Make<kolt::SumNode>(Operand(), Operand());
        const int more = Chance(30) ? Pick(1, 4) : 0;
        for (int i = 0; i < more; ++i) sum->AddOperand(Operand());
        made = sum;
        break;
      }
      case 1:
        made = buffer.Make<kolt::ProductNode>(Any(), graph_->Raw(RandomValue()));
        break;
      case 2:
        made = buffer.Make<kolt::ProductNode>(Operand(), Operand());
        break;
      case 3:
        made = buffer.Make<kolt::CompareNode>(Operand(), Operand(), Operand(), Operand());
        break;
      case 4:
        made = buffer.Make<kolt::AbsNode>(Any(), Chance(30));
        break;
      case 5:
        made = kolt::Add(Any(), graph_->Raw(RandomValue()));
        // A sum that folds to a constant is dropped, so this round adds nothing and the pool can
        // end up with fewer computed nodes than Build drew.
        if (kolt::IsConstantNode(made)) made = nullptr;
        break;
      default:
        made = kolt::Multiply(Any(), graph_->Raw(RandomValue()));
        if (kolt::IsConstantNode(made)) made = nullptr;
        break;
    }
    if (made) pool_.push_back(made);
  }

  std::mt19937 rng_;
  int maxNodes_;
  Graph* graph_ = nullptr;
  std::vector<kolt::SignalNode*> pool_;
  std::vector<kolt::ForwardNode*> forwards_;
};

}  // namespace graph_harness
