#include <benchmark/benchmark.h>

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
// sines; ns_per_sine tells whether the time per sine and sample grows beyond that.

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;

float Frequency(int i) {
  // Below the Nyquist frequency for every i.
  return 110.0f + 37.3f * static_cast<float>(i % 500);
}

void SumOfSines(benchmark::State& state) {
  const int sines = static_cast<int>(state.range(0));
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer(memory, kolt::BackendKind::MachineCode);
  std::vector<kolt::SignalNode*> terms;
  for (int i = 0; i < sines; ++i) {
    terms.push_back(buffer.Make<kolt::WaveGenNode>(4, buffer.Make<kolt::DeltaNode>(Frequency(i))));
  }
  // As the parser builds a + b + c: right-nested.
  kolt::SignalNode* sum = terms.back();
  for (std::size_t i = terms.size() - 1; i-- > 0;) sum = kolt::Add(terms[i], sum);
  buffer.Make<kolt::OutFileNode>(std::make_unique<bench_support::LastBlockWriter>(),
                                 std::vector<kolt::SignalNode*>{sum}, 2);
  const auto options =
      static_cast<std::uint16_t>(kolt::CodeBuffer::kClipEnabled | kolt::CodeBuffer::kHighQuality);
  if (buffer.Prepare(kBlock, kRate, options) != 0) std::abort();
  for (auto _ : state) {
    if (buffer.BuildBlock(kBlock) != 0) std::abort();
    buffer.Execute(kBlock);
  }
  state.counters["ns_per_sine"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * sines,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["code_bytes"] = static_cast<double>(buffer.CodeOffset());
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
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
