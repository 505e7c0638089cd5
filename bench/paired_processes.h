#pragma once

// The timing that the paired whole-process benchmarks share: kolt and a hand-written yardstick
// of the same computation run one after the other in every iteration, each also for one block
// (0.1 s of sound) that stands for its start-up, and the counters made of their times.

#include <benchmark/benchmark.h>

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

// Processor time (user and system) over every iteration.
struct PairedTimes {
  double kolt = 0.0;
  double cpp = 0.0;
  double koltStartUp = 0.0;
  double cppStartUp = 0.0;
};

// Runs the four programs in `folder` in every iteration of `state`; false (with the state told)
// when one of them failed.
inline bool TimePaired(benchmark::State& state, const PairedRuns& runs, const std::string& folder,
                       PairedTimes& times) {
  for (auto _ : state) {
    if (RunProgram(runs.kolt, runs.koltTimed, folder, times.kolt) != 0 ||
        RunProgram(runs.yardstick, runs.yardstickTimed, folder, times.cpp) != 0 ||
        RunProgram(runs.kolt, runs.koltStartUp, folder, times.koltStartUp) != 0 ||
        RunProgram(runs.yardstick, runs.yardstickStartUp, folder, times.cppStartUp) != 0) {
      state.SkipWithError("a program failed");
      return false;
    }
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
}

}  // namespace bench_support
