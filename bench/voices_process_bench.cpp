#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/paired_processes.h"
#include "bench/process_run.h"

namespace {

using bench_support::ReadWholeFile;
using bench_support::RunProgram;

// Paired whole processes on bench/programs/voices32.qno: kolt playing 32 interpolated 8-bit sample
// voices that the notes of song.mid start and stop, into bare 16-bit samples on /dev/null, and
// voices_yardstick_program, hand-written straight-line C++ of the same computation (-O3 without
// auto-vectorisation) with the notes at the same samples, one after the other in every iteration.
// The counters give the processor time (user and system) of each per frame, start-up included, and
// their ratio. Runs of one block (0.1 s) beside them give each program's start-up (kolt_start_ms,
// cpp_start_ms), and blocks_kolt_over_cpp the ratio of the times each takes beyond its run of one
// block; the median_ counters are the medians of the same ratios taken in each iteration alone.
// Before timing, both write the whole song to files, which must hold the same bytes.
//
// Measured with
//   cmake --build BUILD --target voices_process_bench
//   taskset -c 7 BUILD/bench/voices_process_bench

constexpr const char* kSeconds = "32";  // the song's last note ends at 32 s
constexpr double kFrames = 173 * 8192;  // the whole blocks of 32 s at 44.1 kHz, -l8192

void PairedVoices(benchmark::State& state) {
  bench_support::ScratchFolder folder("kolt-voices");
  std::error_code error;
  std::filesystem::copy(KOLT_BENCH_PROGRAMS, folder.Path(),
                        std::filesystem::copy_options::recursive, error);
  if (folder.Path().empty() || error) return state.SkipWithError("no scratch folder");
  std::string source = ReadWholeFile(folder.Path() + "/voices32.qno");
  const std::string::size_type sink = source.find("\"/dev/null\"");
  if (sink == std::string::npos) return state.SkipWithError("voices32.qno has no outfile");
  std::ofstream(folder.Path() + "/check.qno") << source.replace(sink, 11, "\"out.raw\"");
  const std::string kolt = KOLT_EXECUTABLE;
  const std::string yardstick = YARDSTICK_EXECUTABLE;
  const std::string seconds = "--seconds=" + std::string(kSeconds);
  double unused = 0.0;
  if (RunProgram(kolt, {"check.qno", "-l8192", seconds}, folder.Path(), unused) != 0 ||
      RunProgram(yardstick, {"song.mid", "voice.raw", kSeconds, "cpp.raw"}, folder.Path(),
                 unused) != 0) {
    return state.SkipWithError("a program failed");
  }
  const std::string koltBytes = ReadWholeFile(folder.Path() + "/out.raw");
  if (koltBytes.size() != kFrames * 2 || koltBytes != ReadWholeFile(folder.Path() + "/cpp.raw")) {
    return state.SkipWithError("kolt and the yardstick write different samples");
  }
  const bench_support::PairedRuns runs{kolt,
                                       {"voices32.qno", "-l8192", seconds},
                                       {"voices32.qno", "-l8192", "--seconds=0.1"},
                                       yardstick,
                                       {"song.mid", "voice.raw", kSeconds, "/dev/null"},
                                       {"song.mid", "voice.raw", "0.1", "/dev/null"}};
  bench_support::PairedTimes times;
  if (!bench_support::TimePaired(state, runs, folder.Path(), times)) return;
  bench_support::ReportPaired(state, times, kFrames);
}

// Each run takes about a tenth of a second.
BENCHMARK(PairedVoices)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
