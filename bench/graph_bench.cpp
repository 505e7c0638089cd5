#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/value_nodes.h"
#include "last_block_writer.h"

namespace graph_yardstick {
constexpr int kTerms = 64;
struct Accumulators {
  std::int32_t a[kTerms] = {};
  std::int32_t b[kTerms] = {};
};
std::int32_t YardstickStepA(int i);
std::int32_t YardstickStepB(int i);
void RunYardstick(Accumulators& s, std::int16_t* out, int samples);
}  // namespace graph_yardstick

namespace {

constexpr int kBlock = 8192;

struct Bench {
  explicit Bench(kolt::BackendKind kind) : buffer(memory, kind) {}

  kolt::SignalNode* Constant(std::int32_t v) { return buffer.Make<kolt::ConstantNode>(v); }
  kolt::SignalNode* Accumulator(std::int32_t step) {
    auto* forward = buffer.Make<kolt::ForwardNode>();
    auto* sum = buffer.Make<kolt::SumNode>(forward, Constant(step));
    forward->Bind(sum);
    return sum;
  }
  void Output(kolt::SignalNode* input) {
    auto writer = std::make_unique<bench_support::LastBlockWriter>();
    writer_ = writer.get();
    buffer.Make<kolt::OutFileNode>(std::move(writer), std::vector<kolt::SignalNode*>{input}, 2);
  }
  void Prepare() {
    if (buffer.Prepare(kBlock, 22050.0f, kolt::CodeBuffer::kClipEnabled) != 0) std::abort();
  }
  void Block() {
    if (buffer.BuildBlock(kBlock) != 0) std::abort();
    buffer.Execute(kBlock);
  }
  std::vector<std::uint8_t>& Written() { return writer_->last; }

  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
  bench_support::LastBlockWriter* writer_ = nullptr;
};

// (a) one output fed by a constant.
void BuildConstantOutput(Bench& b) {
  b.Output(b.Constant(16384));
}

// (b) the sum of 64 products, each of two feedback accumulators.
void BuildSumOfProducts(Bench& b) {
  kolt::SignalNode* sum = nullptr;
  for (int i = 0; i < graph_yardstick::kTerms; ++i) {
    kolt::SignalNode* a = b.Accumulator(graph_yardstick::YardstickStepA(i));
    kolt::SignalNode* c = b.Accumulator(graph_yardstick::YardstickStepB(i));
    kolt::SignalNode* product = kolt::Multiply(a, c);
    sum = sum ? kolt::Add(sum, product) : product;
  }
  b.Output(sum);
}

// (c) a chain of 16 feedback stages: y_k = y_(k-1) + y_k(previous sample) × 0.5.
void BuildFeedbackChain(Bench& b) {
  kolt::SignalNode* y = b.Constant(1000);
  for (int k = 0; k < 16; ++k) {
    auto* forward = b.buffer.Make<kolt::ForwardNode>();
    kolt::SignalNode* stage = kolt::Add(y, kolt::Multiply(forward, b.Constant(16384)));
    forward->Bind(stage);
    y = stage;
  }
  b.Output(y);
}

// About 1000 nodes: groups of accumulators, their products and sums, folded into outputs.
void BuildThousandNodes(Bench& b) {
  while (b.buffer.Nodes().size() < 990) {
    kolt::SignalNode* sum = nullptr;
    for (int i = 0; i < 8; ++i) {
      kolt::SignalNode* product = kolt::Multiply(
          b.Accumulator(100 + i), kolt::Multiply(b.Accumulator(7 * i + 1), b.Constant(9830)));
      sum = sum ? kolt::Add(sum, product) : product;
    }
    b.Output(sum);
  }
}

using Builder = void (*)(Bench&);

void RunGraph(benchmark::State& state, Builder build, kolt::BackendKind kind) {
  Bench bench(kind);
  build(bench);
  bench.Prepare();
  bench.buffer.BuildBlock(kBlock);
  for (auto _ : state) bench.buffer.Execute(kBlock);
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["code_bytes"] = static_cast<double>(bench.buffer.CodeOffset());
}

// BuildBlock of a graph whose code is the same in every block (the routine is reused), or, with
// `changing`, of a graph with one more output of a control value that changes at the start of
// every block, so that every block's code differs and is built anew.
void BuildOnly(benchmark::State& state, Builder build, kolt::BackendKind kind, bool changing) {
  Bench bench(kind);
  build(bench);
  auto* control = bench.buffer.Make<kolt::MidiValueNode>(0);
  if (changing) bench.Output(control);
  bench.Prepare();
  std::int32_t level = 0;
  for (auto _ : state) {
    control->SetValueAt(++level, 0);
    bench.buffer.BuildBlock(kBlock);
  }
  const double nodes = static_cast<double>(bench.buffer.Nodes().size());
  state.counters["nodes"] = nodes;
  state.counters["ns_per_node"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * nodes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Whole blocks of 8192 frames of graph (b) with one more output of a control value that changes
// at the start of every block, so that every block is built anew: the counters give the time of
// BuildBlock and of Execute per block and the share of BuildBlock in the whole, timed in the
// same blocks.
void BuildShare(benchmark::State& state, Builder build, kolt::BackendKind kind) {
  Bench bench(kind);
  build(bench);
  auto* control = bench.buffer.Make<kolt::MidiValueNode>(0);
  bench.Output(control);
  bench.Prepare();
  std::int32_t level = 0;
  double buildSeconds = 0.0;
  double runSeconds = 0.0;
  for (auto _ : state) {
    control->SetValueAt(++level, 0);
    const auto start = std::chrono::steady_clock::now();
    if (bench.buffer.BuildBlock(kBlock) != 0) std::abort();
    const auto built = std::chrono::steady_clock::now();
    bench.buffer.Execute(kBlock);
    const auto ran = std::chrono::steady_clock::now();
    buildSeconds += std::chrono::duration<double>(built - start).count();
    runSeconds += std::chrono::duration<double>(ran - built).count();
  }
  const double blocks = static_cast<double>(state.iterations());
  state.counters["build_us"] = buildSeconds * 1e6 / blocks;
  state.counters["execute_us"] = runSeconds * 1e6 / blocks;
  state.counters["build_share_percent"] = 100.0 * buildSeconds / (buildSeconds + runSeconds);
  state.counters["reused_blocks"] = static_cast<double>(bench.buffer.ReusedBlocks());
}

void Yardstick(benchmark::State& state) {
  graph_yardstick::Accumulators accumulators;
  std::vector<std::int16_t> out(kBlock);
  // The yardstick computes what graph (b) computes: check it once, bit for bit.
  Bench check(kolt::BackendKind::MachineCode);
  BuildSumOfProducts(check);
  check.Prepare();
  check.Block();
  graph_yardstick::RunYardstick(accumulators, out.data(), kBlock);
  if (check.Written().size() != out.size() * 2 ||
      std::memcmp(check.Written().data(), out.data(), check.Written().size()) != 0) {
    state.SkipWithError("the yardstick and the graph disagree");
    return;
  }
  for (auto _ : state) {
    graph_yardstick::RunYardstick(accumulators, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr auto kMachine = kolt::BackendKind::MachineCode;
constexpr auto kInterpreter = kolt::BackendKind::Interpreter;

BENCHMARK_CAPTURE(RunGraph, a_constant_output_machine, BuildConstantOutput, kMachine);
BENCHMARK_CAPTURE(RunGraph, a_constant_output_interpreter, BuildConstantOutput, kInterpreter);
BENCHMARK_CAPTURE(RunGraph, b_sum_of_64_products_machine, BuildSumOfProducts, kMachine);
BENCHMARK_CAPTURE(RunGraph, b_sum_of_64_products_interpreter, BuildSumOfProducts, kInterpreter);
BENCHMARK(Yardstick)->Name("b_sum_of_64_products_yardstick");
BENCHMARK_CAPTURE(RunGraph, c_feedback_chain_16_machine, BuildFeedbackChain, kMachine);
BENCHMARK_CAPTURE(RunGraph, c_feedback_chain_16_interpreter, BuildFeedbackChain, kInterpreter);
BENCHMARK_CAPTURE(BuildOnly, build_block_b_same_code_machine, BuildSumOfProducts, kMachine, false);
BENCHMARK_CAPTURE(BuildOnly, build_block_b_new_code_machine, BuildSumOfProducts, kMachine, true);
BENCHMARK_CAPTURE(BuildOnly, build_block_1000_nodes_same_code_machine, BuildThousandNodes, kMachine,
                  false);
BENCHMARK_CAPTURE(BuildOnly, build_block_1000_nodes_new_code_machine, BuildThousandNodes, kMachine,
                  true);
BENCHMARK_CAPTURE(BuildOnly, build_block_1000_nodes_new_code_interpreter, BuildThousandNodes,
                  kInterpreter, true);
BENCHMARK_CAPTURE(BuildShare, build_share_b_new_code_machine, BuildSumOfProducts, kMachine);

}  // namespace

BENCHMARK_MAIN();
