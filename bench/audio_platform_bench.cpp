#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "kolt/audio/alsa_platform.h"
#include "kolt/audio/sound_file_writer.h"

namespace {

// The execution loop's pattern on the paced "null" device: poll for the current buffer, fill
// it, hand it over. With 8 buffers of 256 frames at 44.1 kHz the ring holds 46 ms; a late
// buffer means the layer's thread did not keep the device fed.
void PacedNullPlayback(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  const double seconds = 2.0;
  kolt::AlsaPlatform platform({{"null", ""}}, {});
  kolt::AudioFormat format;
  format.rate = 44100;
  format.bitsPerSample = 16;
  format.channels = 2;
  std::vector<std::uint8_t> ring(8 * frames * 4);
  std::uint64_t late = 0;
  std::uint64_t buffers = 0;
  for (auto _ : state) {
    kolt::AudioError error;
    auto stream =
        platform.Open(kolt::AudioDirection::Output, 0, format, {ring.data(), 8, frames * 4}, error);
    if (!stream) {
      state.SkipWithError(error.text.c_str());
      return;
    }
    const auto total =
        static_cast<std::uint64_t>(seconds * format.rate / static_cast<double>(frames));
    for (std::uint64_t i = 0; i < total; ++i) {
      const int current = static_cast<int>(i % 8);
      while (!stream->IsDone(current)) {
      }
      std::fill_n(ring.data() + static_cast<std::size_t>(current) * frames * 4, frames * 4,
                  static_cast<std::uint8_t>(i));
      stream->Submit(current);
    }
    while (!stream->IsPlayedOut()) {
    }
    late += stream->LateCount();
    buffers += total;
    stream->Close();
  }
  state.counters["late_buffers"] = static_cast<double>(late);
  state.counters["buffers"] = static_cast<double>(buffers);
}
BENCHMARK(PacedNullPlayback)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Writing device-sized blocks of 8-bit data to a WAV file, with the sign flip on the way.
void WaveWriterThroughput(benchmark::State& state) {
  const auto blockBytes = static_cast<std::size_t>(state.range(0));
  const std::string path = "/tmp/kolt-bench-" + std::to_string(::getpid()) + ".wav";
  std::vector<std::uint8_t> block(blockBytes, 0x40);
  kolt::SoundFormat format;
  format.bytesPerSample = 1;
  format.channels = 2;
  for (auto _ : state) {
    auto writer = kolt::CreateWaveFileWriter(path, format);
    for (int i = 0; i < 64; ++i) writer->Write(block.data(), block.size());
    writer->Close();
    benchmark::DoNotOptimize(writer->Ok());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 *
                          static_cast<std::int64_t>(blockBytes));
}
BENCHMARK(WaveWriterThroughput)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
