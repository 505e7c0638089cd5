#pragma once

// The timing that the paired whole-process benchmarks share: kolt and a hand-written yardstick
// of the same computation run one after the other in every iteration, each also for one block
// (0.1 s of sound) that stands for its start-up, and the counters made of their times.
// The ratios of each iteration's own four runs are kept too: their median is what a run that a
// busy neighbour slowed now and then does not move, where the ratio of the sums moves with it.

#include <benchmark/benchmark.h>

#include <algorithm>

#include <string>
#include <vector>

#include "bench/process_run.h"

namespace bench_support {

// The executable and arguments of each of the four runs of an iteration.
struct PairedRuns {
  std::string kolt;
  std::vector<std::string> koltTimed;
  std::vector<std::string> koltStartUp;
  std::string yardstick;
  std::vector<std::string> yardstickTimed;
  std::vector<std::string> yardstickStartUp;
};

// Processor time (user and system) over every iteration, and each iteration's ratios.
struct PairedTimes {
  double kolt = 0.0;
  double cpp = 0.0;
  double koltStartUp = 0.0;
  double cppStartUp = 0.0;
  std::vector<double> ratios;       // kolt ÷ yardstick, the timed runs
  std::vector<double> blockRatios;  // the same beyond the start-ups
};

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 != 0) return upper;
  return (upper + *std::max_element(values.begin(), values.begin() + middle)) / 2.0;
}

// Runs the four programs in `folder` in every iteration of `state`; false (with the state told)
// when one of them failed.
inline bool TimePaired(benchmark::State& state, const PairedRuns& runs, const std::string& folder,
                       PairedTimes& times) {
  for (auto _ : state) {
    double kolt = 0.0;
    double cpp = 0.0;
    double koltStartUp = 0.0;
    double cppStartUp = 0.0;
    if (RunProgram(runs.kolt, runs.koltTimed, folder, kolt) != 0 ||
        RunProgram(runs.yardstick, runs.yardstickTimed, folder, cpp) != 0 ||
        RunProgram(runs.kolt, runs.koltStartUp, folder, koltStartUp) != 0 ||
        RunProgram(runs.yardstick, runs.yardstickStartUp, folder, cppStartUp) != 0) {
      state.SkipWithError("a program failed");
      return false;
    }
    times.kolt += kolt;
    times.cpp += cpp;
    times.koltStartUp += koltStartUp;
    times.cppStartUp += cppStartUp;
    times.ratios.push_back(kolt / cpp);
    times.blockRatios.push_back((kolt - koltStartUp) / (cpp - cppStartUp));
  }
  return true;
}

// The counters of every paired benchmark: each program's time per frame of `framesPerRun`, their
// ratio, each start-up and the ratio of the times beyond the start-ups.
inline void ReportPaired(benchmark::State& state, const PairedTimes& times, double framesPerRun) {
  const double runs = static_cast<double>(state.iterations());
  const double frames = runs * framesPerRun;
  state.counters["kolt_ns_per_frame"] = times.kolt * 1e9 / frames;
  state.counters["cpp_ns_per_frame"] = times.cpp * 1e9 / frames;
  state.counters["kolt_over_cpp"] = times.kolt / times.cpp;
  state.counters["kolt_start_ms"] = times.koltStartUp * 1e3 / runs;
  state.counters["cpp_start_ms"] = times.cppStartUp * 1e3 / runs;
  state.counters["blocks_kolt_over_cpp"] =
      (times.kolt - times.koltStartUp) / (times.cpp - times.cppStartUp);
  state.counters["median_kolt_over_cpp"] = Median(times.ratios);
  state.counters["median_blocks_kolt_over_cpp"] = Median(times.blockRatios);
}

}  // namespace bench_support
