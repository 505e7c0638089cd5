/*
 * Times signal graphs on the machine-code and interpreter backends and, beside some of them,
 * hand-written loops that compute the same samples. A builder function fills a Bench with nodes
 * ending in an output node; Prepare readies the buffer once, and every timed iteration computes
 * one more block of 8192 samples. Each hand-written loop first computes one block, which must
 * equal the first block of its graph byte for byte, or its benchmark is skipped. For that, graph
 * and loop take their frequencies, sample bytes and steps from the same helper functions.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kolt/audio/data_tables.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/sound_file_writer.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/average_node.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/delay_node.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wavegen_node.h"
#include "last_block_writer.h"
#include "sources_yardstick.h"

namespace {

using sources_yardstick::kOscillators;
using sources_yardstick::kVoices;

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;
constexpr int kVoiceFrames = 20000;
constexpr int kVoiceLoop = 5000;

struct Bench {
  explicit Bench(kolt::BackendKind kind) : buffer(memory, kind) {}

  void Output(kolt::SignalNode* input) {
    auto writer = std::make_unique<bench_support::LastBlockWriter>();
    // Taken before the move below hands the writer to the node; the Bench keeps only this plain
    // pointer, null until Output has run.
    written = writer.get();
    buffer.Make<kolt::OutFileNode>(std::move(writer), std::vector<kolt::SignalNode*>{input}, 2);
  }
  void Prepare() {
    const auto options =
        static_cast<std::uint16_t>(kolt::CodeBuffer::kClipEnabled | kolt::CodeBuffer::kHighQuality);
    if (buffer.Prepare(kBlock, kRate, options) != 0) std::abort();
    for (kolt::SampleNode* voice : voices) voice->Trigger(true, 0);
  }
  void Block() {
    if (buffer.BuildBlock(kBlock) != 0) std::abort();
    buffer.Execute(kBlock);
  }

  // Declared before buffer, since members are constructed in this order and the buffer's
  // constructor takes the memory.
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
  bench_support::LastBlockWriter* written = nullptr;
  std::vector<kolt::SampleNode*> voices;
};

// The sum as the parser builds a + b + c: right-nested.
kolt::SignalNode* SumAsParsed(const std::vector<kolt::SignalNode*>& terms) {
  kolt::SignalNode* sum = terms.back();
  // Runs down from the last term but one: for a, b, c it starts with c, then makes b + c, then a +
  // (b + c). The list must not be empty; a single term comes back as it is.
  for (std::size_t i = terms.size() - 1; i-- > 0;) sum = kolt::Add(terms[i], sum);
  return sum;
}

// One sum node of all the terms.
kolt::SignalNode* FlatSum(const std::vector<kolt::SignalNode*>& terms) {
  // The first two terms go to the constructor, so the list needs at least two. For 64 sines this
  // is one node in place of 63 nested additions.
  auto* sum = terms[0]->owner.Make<kolt::SumNode>(terms[0], terms[1]);
  for (std::size_t i = 2; i < terms.size(); ++i) sum->AddOperand(terms[i]);
  return sum;
}

float SineFrequency(int i) {
  return 110.0f + 37.3f * static_cast<float>(i);
}

void BuildOneSine(Bench& b) {
  b.Output(b.buffer.Make<kolt::WaveGenNode>(4, b.buffer.Make<kolt::DeltaNode>(440.0f)));
}

std::vector<kolt::SignalNode*> Sines(Bench& b) {
  std::vector<kolt::SignalNode*> sines;
  for (int i = 0; i < kOscillators; ++i) {
    sines.push_back(
        b.buffer.Make<kolt::WaveGenNode>(4, b.buffer.Make<kolt::DeltaNode>(SineFrequency(i))));
  }
  return sines;
}

void BuildSixtyFourSines(Bench& b) {
  b.Output(SumAsParsed(Sines(b)));
}

void BuildSixtyFourSinesFlat(Bench& b) {
  b.Output(FlatSum(Sines(b)));
}

// y = sine + delay(y, 0.3) × 0.5.
void BuildFeedbackEcho(Bench& b) {
  auto* sine = b.buffer.Make<kolt::WaveGenNode>(4, b.buffer.Make<kolt::DeltaNode>(440.0f));
  // The delay needs the sum as its input and the sum needs the delay, so a forward node stands in
  // for the sum until Bind closes the loop.
  auto* y = b.buffer.Make<kolt::ForwardNode>();
  auto* echo = kolt::Multiply(b.buffer.Make<kolt::DelayNode>(y, 0.3f),
                              b.buffer.Make<kolt::ConstantNode>(16384));
  kolt::SignalNode* sum = kolt::Add(sine, echo);
  y->Bind(sum);
  b.Output(sum);
}

// The standard fixes this generator's output for a given seed, so the graph and the yardstick get
// the same bytes for a voice by each calling this.
std::vector<std::uint8_t> VoiceData(int voice) {
  std::mt19937 rng(static_cast<std::uint32_t>(voice) + 1);
  std::vector<std::uint8_t> bytes(kVoiceFrames);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A 16.16 step in frames per sample: voice 0 moves 30000 / 65536 ≈ 0.46 frames, voice 31 moves
// 101641 / 65536 ≈ 1.55. In one block that is 3750 and about 12705 frames, so looping starts only
// in later blocks.
std::int32_t VoiceStep(int voice) {
  return 30000 + 2311 * voice;
}

void BuildThirtyTwoVoices(Bench& b) {
  std::vector<kolt::SignalNode*> channels;
  for (int i = 0; i < kVoices; ++i) {
    const std::vector<std::uint8_t> data = VoiceData(i);
    const kolt::SampleHandle handle = b.memory.SampleAlloc(data.size());
    std::memcpy(b.memory.Data(handle), data.data(), data.size());
    auto* step = b.buffer.Make<kolt::ConstantNode>(VoiceStep(i));
    auto* voice = b.buffer.Make<kolt::SampleNode>(1, 1, step, handle, kVoiceFrames, kVoiceLoop);
    // Listed so that Prepare can trigger it.
    b.voices.push_back(voice);
    channels.push_back(b.buffer.Make<kolt::SampleChannelNode>(voice, 0));
  }
  b.Output(SumAsParsed(channels));
}

void BuildAverageOfSaw(Bench& b) {
  auto* saw = b.buffer.Make<kolt::WaveGenNode>(1, b.buffer.Make<kolt::DeltaNode>(440.0f));
  b.Output(b.buffer.Make<kolt::AverageNode>(saw, 16));
}

using Builder = void (*)(Bench&);

void Counters(benchmark::State& state) {
  // kIsRate divides the sample count by the elapsed time and kInvert turns that over, into the
  // time per sample. A block in 81.92 µs gives 10 ns per sample and, below, about 2268 times real
  // time.
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Samples per second over the 44100 a real-time run needs.
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Every iteration is one block of a run: BuildBlock and Execute.
void RunGraph(benchmark::State& state, Builder build, kolt::BackendKind kind) {
  Bench bench(kind);
  build(bench);
  bench.Prepare();
  for (auto _ : state) bench.Block();
  Counters(state);
  state.counters["code_bytes"] = static_cast<double>(bench.buffer.CodeOffset());
}

// The first block of a graph on the machine code, for a yardstick to compare with.
std::vector<std::uint8_t> FirstBlock(Builder build) {
  Bench check(kolt::BackendKind::MachineCode);
  build(check);
  check.Prepare();
  check.Block();
  return check.written->last;
}

bool Same(const std::vector<std::uint8_t>& graph, const std::vector<std::int16_t>& yardstick) {
  return graph.size() == 2 * yardstick.size() &&
         std::memcmp(graph.data(), yardstick.data(), graph.size()) == 0;
}

void SineYardstick(benchmark::State& state) {
  kolt::SampleMemory memory;
  // Only converts frequencies to phase increments: it gets no nodes and no Prepare, so its sample
  // rate is set by hand.
  kolt::CodeBuffer rates(memory, kolt::BackendKind::Interpreter);
  rates.sampleRate = kRate;
  sources_yardstick::SineBank bank;
  bank.table = reinterpret_cast<const std::int16_t*>(memory.Data(kolt::LoadSineTable(memory)));
  for (int i = 0; i < kOscillators; ++i) {
    bank.increment[i] = static_cast<std::uint32_t>(rates.PhaseIncrement(SineFrequency(i)));
  }
  std::vector<std::int16_t> out(kBlock);
  // The phases start at zero here, as the comparison with a graph's first block needs; the timed
  // loop goes on from the phases this call leaves.
  sources_yardstick::RunSourcesSineYardstick(bank, out.data(), kBlock);
  if (!Same(FirstBlock(BuildSixtyFourSines), out) ||
      !Same(FirstBlock(BuildSixtyFourSinesFlat), out)) {
    state.SkipWithError("the yardstick and the graph disagree");
    return;
  }
  for (auto _ : state) {
    sources_yardstick::RunSourcesSineYardstick(bank, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Counters(state);
}

void VoiceYardstick(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> data;
  sources_yardstick::VoiceBank bank;
  for (int i = 0; i < kVoices; ++i) {
    data.push_back(VoiceData(i));
    // The pointer stays valid when data grows: moving an inner vector keeps its heap storage.
    bank.data[i] = reinterpret_cast<const std::int8_t*>(data.back().data());
    bank.step[i] = static_cast<std::uint32_t>(VoiceStep(i));
    // The last frame, 19999. A voice loops on reaching it, so the furthest pair interpolated is
    // 19998 and 19999.
    bank.end[i] = kVoiceFrames - 1;
    bank.loop[i] = kVoiceLoop;
  }
  std::vector<std::int16_t> out(kBlock);
  sources_yardstick::RunSourcesVoiceYardstick(bank, out.data(), kBlock);
  if (!Same(FirstBlock(BuildThirtyTwoVoices), out)) {
    state.SkipWithError("the yardstick and the graph disagree");
    return;
  }
  for (auto _ : state) {
    sources_yardstick::RunSourcesVoiceYardstick(bank, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Counters(state);
}

constexpr auto kMachine = kolt::BackendKind::MachineCode;
constexpr auto kInterpreter = kolt::BackendKind::Interpreter;

// Benchmarks run in the order of registration by default, so each yardstick reports right after
// the graphs it is checked against.
BENCHMARK_CAPTURE(RunGraph, one_sine_machine, BuildOneSine, kMachine);
BENCHMARK_CAPTURE(RunGraph, one_sine_interpreter, BuildOneSine, kInterpreter);
BENCHMARK_CAPTURE(RunGraph, sines_64_machine, BuildSixtyFourSines, kMachine);
BENCHMARK_CAPTURE(RunGraph, sines_64_interpreter, BuildSixtyFourSines, kInterpreter);
BENCHMARK_CAPTURE(RunGraph, sines_64_flat_sum_machine, BuildSixtyFourSinesFlat, kMachine);
BENCHMARK_CAPTURE(RunGraph, sines_64_flat_sum_interpreter, BuildSixtyFourSinesFlat, kInterpreter);
BENCHMARK(SineYardstick)->Name("sines_64_yardstick");
BENCHMARK_CAPTURE(RunGraph, feedback_echo_machine, BuildFeedbackEcho, kMachine);
BENCHMARK_CAPTURE(RunGraph, feedback_echo_interpreter, BuildFeedbackEcho, kInterpreter);
BENCHMARK_CAPTURE(RunGraph, voices_32_machine, BuildThirtyTwoVoices, kMachine);
BENCHMARK_CAPTURE(RunGraph, voices_32_interpreter, BuildThirtyTwoVoices, kInterpreter);
BENCHMARK(VoiceYardstick)->Name("voices_32_yardstick");
BENCHMARK_CAPTURE(RunGraph, average_16_of_saw_machine, BuildAverageOfSaw, kMachine);
BENCHMARK_CAPTURE(RunGraph, average_16_of_saw_interpreter, BuildAverageOfSaw, kInterpreter);

}  // namespace

BENCHMARK_MAIN();
