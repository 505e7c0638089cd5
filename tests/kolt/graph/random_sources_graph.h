/*
 * Turns a seed into run settings and a graph that mixes sound sources, processors and arithmetic
 * nodes. Build keeps a pool of nodes that later nodes take as inputs; it starts with control
 * values and unbound forwards, grows by one node per MakeNode call, and then serves to bind the
 * forwards and feed the outputs. Samples also leave a list of timed triggers, which Build hands to
 * the graph as a script to be played block by block. Settings and Build share one generator, so
 * repeating a graph needs the same seed, files, settings and order of calls.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/graph/average_node.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/delay_node.h"
#include "kolt/graph/delay_tap_node.h"
#include "kolt/graph/infile_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/transform_node.h"
#include "kolt/graph/wavegen_node.h"
#include "tests/kolt/graph/graph_harness.h"

namespace graph_harness {

// Builds a random graph of sound sources and processors from a seed: oscillators of every kind
// (and invalid ones) with constant, changing or missing increments, table look-ups, averages,
// delays with constant and variable offsets and taps, samples of every layout with loops,
// started and stopped at random times, streamed files, channel selections, mixed with sums,
// products, compares, abs and feedback through forward nodes, into one to three outputs. The
// same seed builds the same graph, so two backends can be compared.
class RandomSourcesGraph {
 public:
  // `files` are paths of files to stream (any bytes).
  RandomSourcesGraph(std::uint32_t seed, std::vector<std::string> files)
      : rng_(seed), files_(std::move(files)) {}

  RunSettings Settings() {
    RunSettings settings;
    settings.blocks = Pick(1, 4);
    settings.blockLength = Pick(1, 300);
    settings.options =
        static_cast<std::uint16_t>((Chance(60) ? kolt::CodeBuffer::kClipEnabled : 0) |
                                   (Chance(60) ? kolt::CodeBuffer::kHighQuality : 0));
    const float rates[] = {8000.0f, 11025.0f, 22050.0f, 44100.0f};
    settings.sampleRate = rates[Pick(0, 3)];
    settings.keepListings = false;
    return settings;
  }

  void Build(Graph& graph, const RunSettings& settings) {
    graph_ = &graph;
    // MakeValue and MakeSample read the block count and block length from this copy, so it must be
    // set before the first node is made.
    settings_ = settings;
    pool_.clear();
    forwards_.clear();
    delays_.clear();
    samples_.clear();
    triggers_.clear();
    const int values = Pick(1, 3);
    for (int i = 0; i < values; ++i) MakeValue();
    const int forwards = Pick(0, 2);
    for (int i = 0; i < forwards; ++i) {
      auto* forward = graph.buffer.Make<kolt::ForwardNode>();
      forwards_.push_back(forward);
      pool_.push_back(forward);
    }
    const int nodes = Pick(1, 30);
    for (int i = 0; i < nodes; ++i) MakeNode();
    for (kolt::ForwardNode* forward : forwards_) forward->Bind(Any());
    const int outputs = Pick(1, 3);
    for (int i = 0; i < outputs; ++i) {
      std::vector<kolt::SignalNode*> inputs{Recent()};
      if (Chance(40)) inputs.push_back(Any());
      graph.Output(inputs, Chance(80) ? 2 : 1);
    }
    if (!triggers_.empty()) {
      // The script carries its own copy of the triggers, so a later Build on this object does not
      // change it. It still uses the SampleNode pointers, which must stay valid as long as the
      // script can run. If only blocks 0 and 2 have entries, a call with block 1 triggers nothing.
      graph.Script([triggers = triggers_](int block) {
        for (const Timed& t : triggers) {
          if (t.block == block) t.sample->Trigger(t.start, t.time);
        }
      });
    }
  }

 private:
  struct Timed {
    kolt::SampleNode* sample;
    int block;
    std::int32_t time;
    bool start;
  };

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  // Draws 1 to 100 inclusive, so Chance(40) holds for 1 to 40, which is exactly 40 of the 100
  // outcomes.
  bool Chance(int percent) { return Pick(1, 100) <= percent; }
  float Real(float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(rng_);
  }

  std::int32_t RandomValue() {
    switch (Pick(0, 5)) {
      case 0:
        return 0;
      case 1:
        return 32768;
      case 2:
        return Pick(-40000, 40000);
      case 3:
        return static_cast<std::int32_t>(rng_());
      default:
        return Pick(-32768, 32767);
    }
  }

  kolt::SignalNode* Any() { return pool_[static_cast<std::size_t>(Pick(0, Last()))]; }
  kolt::SignalNode* Recent() {
    return pool_[static_cast<std::size_t>(Pick(std::max(0, Last() - 3), Last()))];
  }
  int Last() { return static_cast<int>(pool_.size()) - 1; }
  kolt::SignalNode* Operand() { return Chance(25) ? graph_->Raw(RandomValue()) : Any(); }

  void MakeValue() {
    auto* node = graph_->buffer.Make<kolt::MidiValueNode>(RandomValue());
    pool_.push_back(node);
    for (int block = 0; block < settings_.blocks; ++block) {
      std::vector<std::int32_t> times;
      // The count is drawn once, when the loop starts. Times stay inside the block and may
      // coincide; the sort below makes the changes go in by ascending time.
      for (int i = Pick(0, 2); i > 0; --i) times.push_back(Pick(0, settings_.blockLength - 1));
      std::sort(times.begin(), times.end());
      for (std::int32_t time : times) graph_->Change(node, block, time, RandomValue());
    }
  }

  // Null, one case in four, stands for a missing increment. The last case can return a forward
  // node, which lets an oscillator be driven by its own output once the forward is bound.
  kolt::SignalNode* Increment() {
    switch (Pick(0, 3)) {
      case 0:
        return nullptr;
      case 1:
        return graph_->buffer.Make<kolt::DeltaNode>(Real(0.0f, 20000.0f));
      case 2:
        return graph_->Raw(RandomValue());
      default:
        return Any();
    }
  }

  kolt::SignalNode* MakeOscillator() {
    const std::uint16_t kinds[] = {1, 2, 3, 4, 0, 5};
    auto kind = kinds[Pick(0, 5)];
    // The flag is combined with whichever kind was drawn, the invalid ones included.
    if (Chance(40)) kind |= kolt::WaveGenNode::kUnipolar;
    return graph_->buffer.Make<kolt::WaveGenNode>(kind, Increment());
  }

  kolt::SignalNode* MakeTransform() {
    const int bits = Pick(0, 15);
    // Four bytes for each of 2 to the power of bits entries: 0 bits gives 4 bytes, 15 bits gives
    // 131072. The node below receives the same bits, so the allocation and that argument must
    // change together.
    const std::size_t bytes = std::size_t{4} << bits;
    const kolt::SampleHandle table = graph_->memory.SampleAlloc(bytes);
    std::uint8_t* data = graph_->memory.Data(table);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(rng_());
    return graph_->buffer.Make<kolt::TransformNode>(Chance(20) ? graph_->Raw(RandomValue()) : Any(),
                                                    table, static_cast<std::uint8_t>(bits));
  }

  kolt::SignalNode* MakeDelay() {
    kolt::SignalNode* offset = nullptr;
    if (Chance(30)) offset = graph_->buffer.Make<kolt::SecondsNode>(Real(0.0f, 0.02f));
    // When both draws succeed this one replaces the SecondsNode, so about 56 percent of delays
    // have no offset, 24 percent a SecondsNode and 20 percent a pool node.
    if (Chance(20)) offset = Any();
    auto* delay = graph_->buffer.Make<kolt::DelayNode>(Any(), Real(0.0001f, 0.03f), offset);
    delays_.push_back(delay);
    return delay;
  }

  kolt::SignalNode* MakeTap() {
    // A tap needs an existing delay; before there is one, this makes a delay instead, which later
    // taps can use.
    if (delays_.empty()) return MakeDelay();
    kolt::DelayNode* delay =
        delays_[static_cast<std::size_t>(Pick(0, static_cast<int>(delays_.size()) - 1))];
    // The tap position is a fraction of the chosen delay's own maxSeconds, so that it does not
    // pass the end of the delay: 0.5 of a maxSeconds of 0.02 gives 0.01.
    return graph_->buffer.Make<kolt::DelayTapNode>(delay, Real(0.00001f, 1.0f) * delay->maxSeconds);
  }

  kolt::SignalNode* MakeSample() {
    const int bytesPerSample = Pick(1, 2);
    const int channels = Pick(1, 2);
    const int frames = Pick(1, 400);
    // For example, 100 frames of 2 bytes in 2 channels take 400 bytes; the largest block is 400 *
    // 2 * 2 = 1600. The node gets the same frames, width and channels, so its layout matches the
    // block.
    const std::size_t bytes = static_cast<std::size_t>(frames * bytesPerSample * channels);
    const kolt::SampleHandle block = graph_->memory.SampleAlloc(bytes);
    std::uint8_t* data = graph_->memory.Data(block);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(rng_());
    kolt::SignalNode* step = nullptr;
    switch (Pick(0, 3)) {
      case 0:
        step = graph_->Raw(65536 * Pick(0, 3));
        break;
      case 1:
        step = graph_->Raw(Pick(1, 300000));
        break;
      case 2:
        step = Any();
        break;
      default:
        step = graph_->buffer.Make<kolt::PitchNode>(Real(1000.0f, 50000.0f), Real(1.0f, 3.0f));
        break;
    }
    // The upper bound is frames itself, the position just past the last frame, so that edge is
    // tested too; half the samples get -1, which is no frame position.
    const std::int32_t loop = Chance(50) ? Pick(0, frames) : -1;
    auto* sample =
        graph_->buffer.Make<kolt::SampleNode>(bytesPerSample, channels, step, block, frames, loop);
    for (int b = 0; b < settings_.blocks; ++b) {
      std::vector<std::int32_t> times;
      for (int i = Pick(0, 3); i > 0; --i) times.push_back(Pick(0, settings_.blockLength - 1));
      std::sort(times.begin(), times.end());
      // Nothing is triggered yet: the entries wait in triggers_ until Build has finished the graph
      // and passes them to the script. Their order within a block is ascending for each sample,
      // not across samples.
      for (std::int32_t time : times) triggers_.push_back({sample, b, time, Chance(70)});
    }
    samples_.push_back(sample);
    // The pool receives this channel node rather than the sample, and the index stays below the
    // channel count drawn above.
    return graph_->buffer.Make<kolt::SampleChannelNode>(sample, Pick(0, channels - 1));
  }

  kolt::SignalNode* MakeFile() {
    if (files_.empty()) return MakeSample();
    auto stream = std::make_unique<common::BufferedStream>(
        files_[static_cast<std::size_t>(Pick(0, static_cast<int>(files_.size()) - 1))],
        common::BufferedStream::Mode::Read, 1024);
    // The seek has to come before the stream is moved into the node below, after which this
    // pointer no longer owns it. Each file node opens a stream of its own, so two nodes can read
    // one file at different positions.
    stream->Seek(static_cast<std::uint64_t>(Pick(0, 100)));
    const int bytesPerSample = Pick(1, 2);
    const int channels = Pick(1, 2);
    const std::uint64_t end =
        Chance(50) ? kolt::InFileNode::kToEndOfFile : static_cast<std::uint64_t>(Pick(0, 5000));
    auto* source = graph_->buffer.Make<kolt::InFileNode>(std::move(stream), Real(2000.0f, 50000.0f),
                                                         bytesPerSample, channels, Chance(50), end);
    return graph_->buffer.Make<kolt::ChannelSelectNode>(source, Pick(0, channels - 1));
  }

  void MakeNode() {
    kolt::CodeBuffer& buffer = graph_->buffer;
    kolt::SignalNode* made = nullptr;
    switch (Pick(0, 11)) {
      case 0:
        made = MakeOscillator();
        break;
      case 1:
        made = MakeTransform();
        break;
      case 2:
        // One average in five may be as long as 3000, more than the 1200 samples of the longest
        // run (4 blocks of 300), so some averages can outlast the run.
        made = buffer.Make<kolt::AverageNode>(
            Any(), static_cast<std::uint16_t>(Chance(80) ? Pick(1, 40) : Pick(1, 3000)));
        break;
      case 3:
        made = MakeDelay();
        break;
      case 4:
        made = MakeTap();
        break;
      case 5:
        made = MakeSample();
        break;
      case 6:
        made = MakeFile();
        break;
      case 7: {
        auto* sum = buffer.Make<kolt::SumNode>(Operand(), Operand());
        for (int i = Chance(30) ? Pick(1, 3) : 0; i > 0; --i) sum->AddOperand(Operand());
        made = sum;
        break;
      }
      case 8:
        made = buffer.Make<kolt::ProductNode>(Operand(), Operand());
        break;
      case 9:
        made = buffer.Make<kolt::CompareNode>(Operand(), Operand(), Operand(), Operand());
        break;
      case 10:
        made = buffer.Make<kolt::AbsNode>(Any(), Chance(30));
        break;
      default:
        // Reached by a draw of 11, which makes oscillators twice as likely as each other choice, 2
        // in 12.
        made = MakeOscillator();
        break;
    }
    pool_.push_back(made);
  }

  std::mt19937 rng_;
  std::vector<std::string> files_;
  Graph* graph_ = nullptr;
  RunSettings settings_;
  std::vector<kolt::SignalNode*> pool_;
  std::vector<kolt::ForwardNode*> forwards_;
  std::vector<kolt::DelayNode*> delays_;
  std::vector<kolt::SampleNode*> samples_;
  std::vector<Timed> triggers_;
};

}  // namespace graph_harness
