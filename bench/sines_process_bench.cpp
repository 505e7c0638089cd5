#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/paired_processes.h"
#include "bench/process_run.h"

namespace {

using bench_support::ReadWholeFile;
using bench_support::RunProgram;

// Paired whole processes: kolt computing a sum of n sines into bare 16-bit samples on /dev/null,
// and the hand-written straight-line C++ of the same computation with the same sine table
// (sines_yardstick_program, -O3 without auto-vectorisation), one after the other in every
// iteration. The counters give the processor time (user and system) of each per frame and per sine
// and frame, start-up included, and their ratio. Runs of one block (0.1 s) beside them give each
// program's start-up (kolt_start_ms, cpp_start_ms), and blocks_kolt_over_cpp the ratio of the times
// each takes beyond its run of one block; the median_ counters are the medians of the same ratios
// taken in each iteration alone. Before timing, both write a second of sound to files,
// which must hold the same bytes. The yardstick is built on demand.
//
// Measured with
//   cmake --build BUILD --target sines_process_bench sines_yardstick_program
//   taskset -c 7 BUILD/bench/sines_process_bench

std::string SumOfSines(int sines, const std::string& output) {
  std::string text = "{\nt = 0\n";
  for (int i = 0; i < sines; ++i) {
    text += "t = t + wavegen(4, delta(" + std::to_string(110 + 37 * (i % 500)) + "))\n";
  }
  return text + "outfile(\"" + output + "\", 44100, 2, 1, t)\n}\n";
}

void PairedSines(benchmark::State& state) {
  const int sines = static_cast<int>(state.range(0));
  const std::string seconds = std::to_string(state.range(1));
  bench_support::ScratchFolder folder("kolt-sines");
  if (folder.Path().empty()) return state.SkipWithError("no scratch folder");
  std::ofstream(folder.Path() + "/sines.qno") << SumOfSines(sines, "out.raw");
  std::ofstream(folder.Path() + "/timed.qno") << SumOfSines(sines, "/dev/null");
  const std::string kolt = KOLT_EXECUTABLE;
  const std::string yardstick = YARDSTICK_EXECUTABLE;
  const std::string n = std::to_string(sines);
  if (!std::filesystem::exists(yardstick)) {
    return state.SkipWithError("build the target sines_yardstick_program first");
  }
  double unused = 0.0;
  if (RunProgram(kolt, {"sines.qno", "-l8192", "--seconds=1"}, folder.Path(), unused) != 0 ||
      RunProgram(yardstick, {n, "1", "cpp.raw"}, folder.Path(), unused) != 0) {
    return state.SkipWithError("a program failed");
  }
  const std::string koltBytes = ReadWholeFile(folder.Path() + "/out.raw");
  if (koltBytes.empty() || koltBytes != ReadWholeFile(folder.Path() + "/cpp.raw")) {
    return state.SkipWithError("kolt and the yardstick write different samples");
  }
  const bench_support::PairedRuns runs{kolt,
                                       {"timed.qno", "-l8192", "--seconds=" + seconds},
                                       {"timed.qno", "-l8192", "--seconds=0.1"},
                                       yardstick,
                                       {n, seconds, "/dev/null"},
                                       {n, "0.1", "/dev/null"}};
  bench_support::PairedTimes times;
  if (!bench_support::TimePaired(state, runs, folder.Path(), times)) return;
  const double framesPerRun = state.range(1) * 44100.0;
  bench_support::ReportPaired(state, times, framesPerRun);
  const double frames = static_cast<double>(state.iterations()) * framesPerRun;
  state.counters["kolt_ns_per_sine"] = times.kolt * 1e9 / frames / sines;
  state.counters["cpp_ns_per_sine"] = times.cpp * 1e9 / frames / sines;
}

// {sines, seconds of sound}: each run takes some tenths of a second.
BENCHMARK(PairedSines)
    ->Args({1, 600})
    ->Args({64, 60})
    ->Args({1024, 10})
    ->Args({4096, 3})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
