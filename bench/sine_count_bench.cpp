#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/graph/wavegen_node.h"
#include "last_block_writer.h"

namespace {

// The cost of a sine in the machine code as the routine grows: a sum of n sines (each a phase
// in state and a read of the sine table) into one output, blocks of 8192 frames at 44.1 kHz,
// every iteration one block (BuildBlock, which reuses the routine, and Execute). At about 28
// bytes of code a sine, the sample loop leaves the 32 KiB instruction cache at about 1150
// sines; ns_per_sine and ns_per_node tell whether the time per sine and sample grows beyond
// that, and per_node_over_64 how it compares with 64 sines, measured beside it.
//
// Measured with
//   cmake --build BUILD --target sine_count_bench
//   taskset -c 7 BUILD/bench/sine_count_bench

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;

float Frequency(int i) {
  // Below the Nyquist frequency for every i.
  return 110.0f + 37.3f * static_cast<float>(i % 500);
}

// A sum of `sines` sines into one output, ready to run blocks of kBlock frames.
struct SineSum {
  explicit SineSum(int sines) : buffer(memory, kolt::BackendKind::MachineCode) {
    std::vector<kolt::SignalNode*> terms;
    for (int i = 0; i < sines; ++i) {
      terms.push_back(
          buffer.Make<kolt::WaveGenNode>(4, buffer.Make<kolt::DeltaNode>(Frequency(i))));
    }
    // As the parser builds a + b + c: right-nested.
    kolt::SignalNode* sum = terms.back();
    for (std::size_t i = terms.size() - 1; i-- > 0;) sum = kolt::Add(terms[i], sum);
    buffer.Make<kolt::OutFileNode>(std::make_unique<bench_support::LastBlockWriter>(),
                                   std::vector<kolt::SignalNode*>{sum}, 2);
    const auto options =
        static_cast<std::uint16_t>(kolt::CodeBuffer::kClipEnabled | kolt::CodeBuffer::kHighQuality);
    if (buffer.Prepare(kBlock, kRate, options) != 0) std::abort();
  }
  // Builds (reusing the routine) and runs one block; answers the processor time it took.
  double Block() {
    const double start = ThreadSeconds();
    if (buffer.BuildBlock(kBlock) != 0) std::abort();
    buffer.Execute(kBlock);
    return ThreadSeconds() - start;
  }
  double Nodes() const { return static_cast<double>(buffer.Nodes().size()); }

  static double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
};

// Every iteration runs a block of the n sines, timed, and beside it (paired) blocks of 64
// sines, as many as n / 64 up to 64 of them, so that per_node_over_64 compares the cost per node
// and sample of n sines with that of 64 in the same run. A sine is three nodes (its delta, the
// oscillator and its addition), and the output one more.
void SumOfSines(benchmark::State& state) {
  const int sines = static_cast<int>(state.range(0));
  SineSum program(sines);
  SineSum reference(64);
  const int referenceBlocks = std::clamp(sines / 64, 1, 64);
  double seconds = 0.0;
  double referenceSeconds = 0.0;
  for (auto _ : state) {
    const double block = program.Block();
    state.SetIterationTime(block);
    seconds += block;
    for (int i = 0; i < referenceBlocks; ++i) referenceSeconds += reference.Block();
  }
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  const double nsPerNode = seconds * 1e9 / samples / program.Nodes();
  const double referenceNsPerNode =
      referenceSeconds * 1e9 / (samples * referenceBlocks) / reference.Nodes();
  state.counters["ns_per_sine"] = seconds * 1e9 / samples / sines;
  state.counters["nodes"] = program.Nodes();
  state.counters["ns_per_node"] = nsPerNode;
  state.counters["per_node_over_64"] = nsPerNode / referenceNsPerNode;
  state.counters["code_bytes"] = static_cast<double>(program.buffer.CodeOffset());
}

BENCHMARK(SumOfSines)
    ->Arg(1)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(2048)
    ->Arg(4096)
    ->Arg(16384)
    // About 100,000 and 1,000,000 nodes (a sine, its delta and its sum are three).
    ->Arg(33333)
    ->Arg(333333)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
