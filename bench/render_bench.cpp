#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_run.h"

namespace {

using bench_support::RunProgram;

// The whole program, one process per iteration: start-up, preprocessing into KOLT.I,
// compilation and a render of 60 seconds of 44.1 kHz stereo from 64 oscillators to a WAV file
// in a scratch folder. KOLT_RENDER_EXECUTABLE names another build of the program to run
// instead, so that two builds can be compared pass by pass; KOLT_RENDER_BENCH_SECONDS changes
// the length of the render.
std::string Executable() {
  const char* other = std::getenv("KOLT_RENDER_EXECUTABLE");
  return other != nullptr && other[0] != '\0' ? other : KOLT_EXECUTABLE;
}

std::string Seconds() {
  const char* seconds = std::getenv("KOLT_RENDER_BENCH_SECONDS");
  return seconds != nullptr && seconds[0] != '\0' ? seconds : "60";
}

// Eight sums of eight oscillators each, of all four wave shapes, mixed into two channels.
std::string SixtyFourOscillators() {
  std::string text = "{\n";
  const int shapes[] = {4, 1, 2, 4, 4, 2, 1, 4};
  for (int group = 0; group < 8; ++group) {
    text += "  g" + std::to_string(group) + " = ";
    for (int i = 0; i < 8; ++i) {
      const double hertz = 55.0 * (1 + group) + 13.7 * i;
      if (i > 0) text += i % 2 == 0 ? "\n      + " : " + ";
      text += "wavegen(" + std::to_string(shapes[(group + i) % 8]) + ", delta(" +
              std::to_string(hertz) + "))";
    }
    text += ";\n";
  }
  text +=
      "  outdevice(1, 44100, 2, 2, (g0 + g1 + g2 + g3) * 0.03 + (g4 + g5) * 0.01,\n"
      "            (g4 + g5 + g6 + g7) * 0.03 - (g2 + g3) * 0.01) }\n";
  return text;
}

void RenderSixtyFourOscillators(benchmark::State& state) {
  bench_support::ScratchFolder folder("kolt-render");
  if (folder.Path().empty()) {
    state.SkipWithError("no scratch folder");
    return;
  }
  std::ofstream(folder.Path() + "/song.qno") << SixtyFourOscillators();
  const std::string program = Executable();
  const std::vector<std::string> arguments = {"song.qno", "--render=out.wav",
                                              "--seconds=" + Seconds()};
  double cpuSeconds = 0.0;
  for (auto _ : state) {
    if (RunProgram(program, arguments, folder.Path(), cpuSeconds) != 0) {
      state.SkipWithError(("the run of " + program + " failed").c_str());
      return;
    }
  }
  // The program's own processor time: steadier than the wall clock on a busy machine.
  state.counters["program_cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3, benchmark::Counter::kAvgIterations);
  std::error_code ignored;
  state.counters["wav_bytes"] =
      static_cast<double>(std::filesystem::file_size(folder.Path() + "/out.wav", ignored));
}

BENCHMARK(RenderSixtyFourOscillators)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
