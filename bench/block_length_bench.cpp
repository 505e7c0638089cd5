#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/process_run.h"

namespace {

// The whole program at three block lengths: each iteration runs one program of
// bench/programs once at -l8192, -l256 and -l64 in turn (paired runs), and the counters give
// the program's processor time per output sample at each length and the ratios of the short
// lengths to the long one. The start-up (preprocessing, compilation, the first block) is
// measured in the same iteration by a run of one block and taken off, so that the figures are
// the cost of the blocks alone. KOLT_BLOCK_BENCH_EXECUTABLE names another build of the program
// to run instead; KOLT_BLOCK_BENCH_SCALE multiplies the lengths of the runs;
// KOLT_BLOCK_BENCH_OPTION is one more option for every run (--full-rebuild measures the blocks
// built in full, the reference, in the same build).
std::string Executable() {
  const char* other = std::getenv("KOLT_BLOCK_BENCH_EXECUTABLE");
  return other != nullptr && other[0] != '\0' ? other : KOLT_EXECUTABLE;
}

double Scale() {
  const char* scale = std::getenv("KOLT_BLOCK_BENCH_SCALE");
  const double value = scale != nullptr ? std::atof(scale) : 0.0;
  return value > 0.0 ? value : 1.0;
}

constexpr double kRate = 44100.0;
constexpr int kLengths[] = {8192, 256, 64};

// Runs the program in `folder`; answers whether it ended with status 0 and sets `cpuSeconds`
// to the processor time it used.
bool RunProgram(const std::vector<std::string>& arguments, const std::string& folder,
                double& cpuSeconds) {
  cpuSeconds = 0.0;
  return bench_support::RunProgram(Executable(), arguments, folder, cpuSeconds) == 0;
}

std::vector<std::string> Arguments(const std::string& source, int length, double seconds) {
  std::vector<std::string> arguments = {"-l" + std::to_string(length),
                                        "--seconds=" + std::to_string(seconds), source};
  const char* option = std::getenv("KOLT_BLOCK_BENCH_OPTION");
  if (option != nullptr && option[0] != '\0') arguments.push_back(option);
  return arguments;
}

// `seconds` of output of bench/programs/`source` (with the other files there) per run.
void BlockLengths(benchmark::State& state, const char* source, double seconds) {
  bench_support::ScratchFolder folder("kolt-blocks");
  std::error_code error;
  std::filesystem::copy(KOLT_BENCH_PROGRAMS, folder.Path(),
                        std::filesystem::copy_options::recursive, error);
  if (folder.Path().empty() || error) {
    state.SkipWithError("no scratch folder with the programs");
    return;
  }
  seconds *= Scale();
  double blockSeconds[std::size(kLengths)] = {};
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kLengths); ++i) {
      double startUp = 0.0;
      double whole = 0.0;
      const double oneBlock = kLengths[i] / kRate;
      if (!RunProgram(Arguments(source, kLengths[i], oneBlock), folder.Path(), startUp) ||
          !RunProgram(Arguments(source, kLengths[i], seconds), folder.Path(), whole)) {
        state.SkipWithError(("a run of " + Executable() + " failed").c_str());
        return;
      }
      blockSeconds[i] += whole - startUp;
    }
  }
  const double samples = static_cast<double>(state.iterations()) * seconds * kRate;
  for (std::size_t i = 0; i < std::size(kLengths); ++i) {
    state.counters["ns_per_sample_l" + std::to_string(kLengths[i])] =
        blockSeconds[i] * 1e9 / samples;
  }
  state.counters["ratio_l256"] = blockSeconds[1] / blockSeconds[0];
  state.counters["ratio_l64"] = blockSeconds[2] / blockSeconds[0];
}

BENCHMARK_CAPTURE(BlockLengths, sines64, "sines64.qno", 60.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BlockLengths, one_sine, "one_sine.qno", 600.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BlockLengths, voices32, "voices32.qno", 32.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
