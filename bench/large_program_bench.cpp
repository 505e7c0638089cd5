#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_run.h"
#include "kolt/base/console.h"
#include "kolt/driver/startup.h"

namespace {

// Large programs through the whole program in this process: preprocessing into KOLT.I, the
// compilation of every statement, the preparation of the graph and its first block (64 frames
// into /dev/null), as many statements as the argument says. Time per statement that stays the
// same from 10,000 to 1,000,000 statements shows that every step is linear.

std::string Numbered(const char* prefix, long i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

std::string Hertz(long i) {
  return std::to_string(50 + (i * 731) % 500000 / 100) + "." + std::to_string(i % 100);
}

// One running sum, a term (a sine scaled down) added by every statement.
std::string Sum(long statements) {
  std::string text = "{\nt = 0\n";
  for (long i = 0; i < statements - 2; ++i) {
    text += "t = t + wavegen(4, delta(" + Hertz(i) + ")) * 0.00001\n";
  }
  return text + "outfile(\"/dev/null\", 44100, 2, 1, t)\n}\n";
}

// A name for every statement, defined in reverse name order, each a sine.
std::string ReversedNames(long statements) {
  std::string text = "{\n";
  for (long i = statements - 2; i > 0; --i) {
    text += Numbered("v", i) + " = wavegen(4, delta(" + Hertz(i) + "))\n";
  }
  return text + "outfile(\"/dev/null\", 44100, 2, 1, v1)\n}\n";
}

// A chain in which every node reads the one before it: emission nests as deep as the chain.
std::string Chain(long statements) {
  std::string text = "{\nforward r; r = r + 0.003\nc0 = abs(r)\n";
  for (long i = 1; i < statements - 2; ++i) {
    text += Numbered("c", i) + " = abs(" + Numbered("c", i - 1) + " - 0.25)\n";
  }
  return text + "outfile(\"/dev/null\", 44100, 2, 1, " + Numbered("c", statements - 3) + ")\n}\n";
}

// A macro for every statement, defined in reverse name order, then used once each.
std::string ReversedDefines(long statements) {
  std::string text;
  const long macros = statements / 2;
  for (long i = macros; i > 0; --i) text += "#define " + Numbered("F", i) + " " + Hertz(i) + "\n";
  text += "{\nt = 0\n";
  for (long i = 1; i <= macros; ++i) {
    text += "t = t + wavegen(4, delta(" + Numbered("F", i) + ")) * 0.00001\n";
  }
  return text + "outfile(\"/dev/null\", 44100, 2, 1, t)\n}\n";
}

// Compiles and runs the first block of the program `make` writes, once per iteration.
template <std::string (*make)(long)>
void CompileAndFirstBlock(benchmark::State& state) {
  const long statements = state.range(0);
  bench_support::ScratchFolder folder("kolt-large");
  const std::filesystem::path source = std::filesystem::path(folder.Path()) / "large.qno";
  std::ofstream(source) << make(statements);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  std::FILE* sink = std::fopen("/dev/null", "w");
  const int noKeys = ::open("/dev/null", O_RDONLY);
  kolt::Console console(sink, sink, false);
  const std::vector<std::string> arguments = {"-l64", "--seconds=0.001", source.string()};
  for (auto _ : state) {
    if (kolt::RunKolt(arguments, console, std::string(), noKeys) != 0) {
      state.SkipWithError("the program did not run");
      break;
    }
  }
  ::close(noKeys);
  std::fclose(sink);
  std::filesystem::current_path(previous);
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(statements),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

// A million statements take seconds: once is enough.
void Million(benchmark::internal::Benchmark* bench) {
  bench->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(CompileAndFirstBlock<Sum>)->Apply(Sizes);
BENCHMARK(CompileAndFirstBlock<ReversedNames>)->Apply(Sizes);
BENCHMARK(CompileAndFirstBlock<Chain>)->Apply(Sizes);
BENCHMARK(CompileAndFirstBlock<ReversedDefines>)->Apply(Sizes);
BENCHMARK(CompileAndFirstBlock<Sum>)->Apply(Million);
BENCHMARK(CompileAndFirstBlock<ReversedNames>)->Apply(Million);
BENCHMARK(CompileAndFirstBlock<Chain>)->Apply(Million);
BENCHMARK(CompileAndFirstBlock<ReversedDefines>)->Apply(Million);

}  // namespace

BENCHMARK_MAIN();
