/*
 * Compiles small sound programs in this process, plays them on paced null devices and reports how
 * well the output kept up. Registration happens during static initialisation, before the main
 * function that the benchmark macro supplies. Each benchmark then writes its program to a
 * temporary file, parses it into a code buffer, executes that buffer through a device run, and
 * captures the console's text in memory. The load, code size and quality figures are read back out
 * of that text, while block and late-buffer counts come directly from the run.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/buffered_stream.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/audio_setup.h"
#include "kolt/driver/device_run.h"
#include "kolt/driver/execution_loop.h"
#include "kolt/driver/key_source.h"
#include "kolt/driver/status_line.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/sample_name_table.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_compilation.h"

namespace {

// The programs run in real time on ALSA's paced "null" devices (output and input device 1 of
// the lists the benchmark gives), with blocks of 256 frames at 44.1 kHz: the ring of eight
// buffers holds 46 ms. Each runs for 60 seconds of sound (KOLT_DEVICE_BENCH_SECONDS changes
// that, for a quick look); the counters are the buffers that came late and the load figures
// the status line showed.
struct BenchProgram {
  const char* name;
  const char* text;
};

const BenchProgram kPrograms[] = {
    {"chord",
     "{ root = wavegen(4, delta(220)); third = wavegen(4, delta(277.18));\n"
     "  fifth = wavegen(4, delta(329.63)); tremolo = wavegen(130, delta(3)) * 0.5 + 0.5;\n"
     "  outdevice(1, 44100, 2, 2, (root + third) * 0.3, (third + fifth) * 0.3 * tremolo) }\n"},
    {"sixteen_oscillators",
     "{ a = wavegen(4, delta(110)) + wavegen(4, delta(220.5)) + wavegen(4, delta(331))\n"
     "    + wavegen(4, delta(441.5)) + wavegen(1, delta(552)) + wavegen(2, delta(662.5))\n"
     "    + wavegen(4, delta(773)) + wavegen(4, delta(883.5));\n"
     "  b = wavegen(4, delta(146)) + wavegen(4, delta(293)) + wavegen(2, delta(439))\n"
     "    + wavegen(4, delta(586)) + wavegen(1, delta(732)) + wavegen(4, delta(879))\n"
     "    + wavegen(4, delta(1025)) + wavegen(4, delta(1172));\n"
     "  outdevice(1, 44100, 2, 2, a * 0.1 + b * 0.02, b * 0.1 - a * 0.02) }\n"},
    {"input_through_a_delay",
     "{ x = indevice(1, 44100, 2, 2);\n"
     "  d = delay(x[1] + x[2], 0.2);\n"
     "  outdevice(1, 44100, 2, 2, x[1] * 0.5 + d[0.1] * 0.25, x[2] * 0.5 + d[0.2] * 0.25) }\n"},
};

// At 44.1 kHz a block lasts 256 / 44100 s, about 5.8 ms, so 60 seconds of sound take about 10,336
// blocks.
constexpr int kBlockLength = 256;

// Text that is not a number makes atof return 0, so an unset, unreadable, zero or negative setting
// gives 60 seconds.
double RunSeconds() {
  const char* text = std::getenv("KOLT_DEVICE_BENCH_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0.0 ? seconds : 60.0;
}

// Reports no key at any time, so the run does not depend on a terminal or on someone typing.
class NoKeys : public kolt::KeySource {
 public:
  bool KeyPressed() override { return false; }
  int ReadKey() override { return -1; }
};

// The status lines a run showed, parsed back: the load of every block after the first (whose
// load means nothing) and the last code size and quality counter.
struct StatusFigures {
  std::vector<double> loads;
  double codeSize = 0.0;
  double quality = 0.0;
};

StatusFigures ParseStatusLines(const std::string& shown) {
  StatusFigures figures;
  std::size_t start = 0;
  bool first = true;
  while (start < shown.size()) {
    // Either character ends a piece. A "\r\n" pair therefore leaves an empty piece between the
    // two, which the scan below rejects because its format starts with a literal "L".
    std::size_t end = shown.find_first_of("\r\n", start);
    if (end == std::string::npos) end = shown.size();
    double load = 0.0;
    unsigned long code = 0;
    int quality = 0;
    // All three numbers must convert, so other console text is passed over. "Load: 12.5 Code size:
    // 4096 Q:3" gives load 12.5, code 4096 and quality 3; if it is the first match, only the last
    // two are kept.
    if (std::sscanf(shown.c_str() + start, "Load: %lf Code size: %lu Q:%d", &load, &code,
                    &quality) == 3) {
      if (!first) figures.loads.push_back(load);
      first = false;
      figures.codeSize = static_cast<double>(code);
      figures.quality = quality;
    }
    // Steps over the separator. After an unterminated last piece, start becomes size + 1 and the
    // loop ends.
    start = end + 1;
  }
  return figures;
}

struct RunFigures {
  std::uint64_t late = 0;
  std::int64_t blocks = 0;
  StatusFigures status;
  // Empty means the run covered its full time; otherwise it holds the text for the benchmark's
  // error.
  std::string failure;
};

RunFigures RunOnNullDevices(const BenchProgram& program, double seconds) {
  RunFigures figures;
  // Has to be a writable array, because mkstemp replaces the X's with the name it chose.
  char path[] = "/tmp/kolt-device-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    figures.failure = "cannot create a temporary file";
    return figures;
  }
  const std::string text = program.text;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);

  // The stream allocates this buffer and may move it as it grows. The pointer and size can be
  // relied on only after a flush or close, and the caller must free the buffer.
  char* shownText = nullptr;
  std::size_t shownSize = 0;
  std::FILE* shown = ::open_memstream(&shownText, &shownSize);
  {
    // The inner scope destroys the console and everything built on it before the stream it writes
    // to is closed.
    kolt::Console console(shown, stderr, true);
    kolt::RunSettings settings;
    settings.BlockLength = kBlockLength;
    settings.StopSeconds = seconds;
    kolt::AudioSetup audio = kolt::CreateAudioSetup(settings, {{"null", ""}}, {{"null", ""}});
    kolt::SampleMemory samples;
    common::BufferedStream source(path, common::BufferedStream::Mode::Read, 2048);
    kolt::SourceScanner scanner;
    // A failure here does not return early: parsing is skipped, but the stream, buffer and
    // temporary file are still cleaned up below.
    if (!written || !scanner.SetUp(source)) figures.failure = "cannot read the program";
    kolt::SetErrorLineSource(&scanner);
    kolt::IdentifierTable identifiers;
    kolt::BuiltinTable builtins;
    kolt::OutputFiles outputFiles;
    kolt::CodeBuffer code(samples);
    kolt::SampleNameTable sampleNames;
    kolt::MidiCompilation midi;
    try {
      if (figures.failure.empty()) {
        kolt::Parser parser(kolt::CompileContext{scanner, code, settings, identifiers, builtins,
                                                 outputFiles, console, midi, &sampleNames,
                                                 audio.devices.get()});
        parser.ParseProgram();
        kolt::LoopDevices devices = kolt::DevicesOf(*audio.devices);
        kolt::DeviceRun run(*audio.devices, audio.render);
        NoKeys keys;
        kolt::ExecutionContext context{code,        settings, identifiers, devices,
                                       outputFiles, console,  keys,        kolt::SystemTickCount,
                                       {}};
        // Set apart from the braced list above. The context holds only a pointer, so the device
        // run must outlive the execution.
        context.deviceRun = &run;
        const kolt::ExecutionOutcome outcome = kolt::ExecuteProgram(context);
        figures.blocks = outcome.blocksExecuted;
        figures.late = run.LateOutputBuffers() + run.LateInputBuffers();
        // The device run's own message comes first; the general text fills in when it has none, so
        // an early end does not pass for a success.
        if (outcome.end != kolt::ExecutionEnd::TimeCovered) figures.failure = run.Failure();
        if (outcome.end != kolt::ExecutionEnd::TimeCovered && figures.failure.empty())
          figures.failure = "the run ended early";
      }
    } catch (const std::exception& error) {
      figures.failure = error.what();
    }
    // The scanner is a local object, so the registered pointer is cleared before it goes out of
    // scope, after an exception too.
    kolt::SetErrorLineSource(nullptr);
    console.Flush();
  }
  // Closing completes the text and its size, so this has to come before the parsing.
  std::fclose(shown);
  figures.status = ParseStatusLines(std::string(shownText, shownSize));
  std::free(shownText);
  ::unlink(path);
  return figures;
}

void PacedNullProgram(benchmark::State& state, const BenchProgram* program) {
  const double seconds = RunSeconds();
  RunFigures figures;
  for (auto _ : state) {
    figures = RunOnNullDevices(*program, seconds);
    if (!figures.failure.empty()) {
      state.SkipWithError(figures.failure.c_str());
      return;
    }
  }
  const std::vector<double>& loads = figures.status.loads;
  double sum = 0.0;
  for (double load : loads) sum += load;
  state.counters["seconds"] = seconds;
  state.counters["blocks"] = static_cast<double>(figures.blocks);
  state.counters["late_buffers"] = static_cast<double>(figures.late);
  // Loads are empty when at most one status line was shown, since the first is dropped. The mean
  // is then 0 instead of a division by zero, and the maximum below avoids dereferencing the end
  // iterator.
  state.counters["load_mean_pct"] = loads.empty() ? 0.0 : sum / static_cast<double>(loads.size());
  state.counters["load_max_pct"] =
      loads.empty() ? 0.0 : *std::max_element(loads.begin(), loads.end());
  state.counters["code_bytes"] = figures.status.codeSize;
  state.counters["quality_counter"] = figures.status.quality;
}

int RegisterPrograms() {
  for (const BenchProgram& program : kPrograms) {
    // The address passed on is that of the array element, not of a loop copy, so it is still valid
    // when the benchmark runs later. One iteration is fixed because each plays the full length of
    // sound in real time.
    benchmark::RegisterBenchmark((std::string("PacedNull/") + program.name).c_str(),
                                 PacedNullProgram, &program)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
  }
  return 0;
}

// Exists for its initialiser, which registers the benchmarks before main starts; the value itself
// carries nothing.
const int kRegistered = RegisterPrograms();

}  // namespace

BENCHMARK_MAIN();
