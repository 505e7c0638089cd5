// Live MIDI input: how long a message takes from its arrival to the first sample it sounds in,
// through the sequencer and the paced "null" device, and what a source's reader thread costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kolt/audio/alsa_platform.h"
#include "kolt/audio/midi_inputs.h"
#include "kolt/audio/midi_stream_input.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/audio/wave_device.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 22050;
constexpr int kNotes = 1000;

// The sample at which each note on reached the voice.
class DeliveryNode : public kolt::SignalNode {
 public:
  DeliveryNode(kolt::CodeBuffer& owner, std::vector<std::int64_t>& samples)
      : SignalNode(owner), samples_(samples) {}
  kolt::NodeKind Kind() const override { return kolt::NodeKind::MidiValue; }
  void SetValueAt(std::int32_t, std::int32_t time) override {
    samples_.push_back(std::int64_t{owner.samplePosition} + time);
  }

 private:
  std::vector<std::int64_t>& samples_;
};

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Notes sent at 4 ms intervals into a run of blocks of `frames` on the null device with the
// ring of a wave device (eight buffers); the latency of each is the time from its arrival
// stamp to the moment the device reached its first sample, found from the device position
// read after every block.
void BM_ArrivalToFirstSample(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  kolt::InitMidiTables();
  kolt::AlsaPlatform platform;
  const auto& outputs = platform.Devices(kolt::AudioDirection::Output);
  std::size_t null = 0;
  while (null < outputs.size() && outputs[null].name != "null") ++null;
  std::vector<double> latencies;
  for (auto _ : state) {
    kolt::SampleMemory memory;
    kolt::CodeBuffer code(memory, kolt::BackendKind::Interpreter);
    std::vector<std::int64_t> delivered;
    kolt::VoiceBlockList voices;
    std::vector<kolt::MidiComponent> components = {
        {code.Make<DeliveryNode>(delivered), kolt::kNoteOnVelocity, 0}};
    voices.Append(std::make_unique<kolt::MidiVoiceBlock>(std::move(components), 0xFFFF,
                                                         std::bitset<128>().set(), std::nullopt));
    auto source = std::make_unique<kolt::SimulatedMidiInput>();
    kolt::SimulatedMidiInput* sender = source.get();
    kolt::MidiInputSet inputs;
    inputs.Add(std::move(source));
    kolt::MidiSequencer& sequencer =
        *code.Make<kolt::MidiSequencer>(std::move(voices), std::make_unique<kolt::MidiEvents>(), 0);
    sequencer.SetLiveInput(&inputs, nullptr);
    code.Prepare(frames, static_cast<float>(kRate), kolt::CodeBuffer::kClipEnabled);

    const kolt::AudioFormat format{kRate, 16, 1};
    const int ringCount = kolt::WaveDevice::kBufferCount;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(ringCount * frames * 2), 0);
    const kolt::BufferRing ring{data.data(), ringCount, static_cast<std::size_t>(frames * 2)};
    kolt::AudioError error;
    std::unique_ptr<kolt::AudioStream> stream =
        platform.Open(kolt::AudioDirection::Output, null, format, ring, error);
    if (!stream) {
      state.SkipWithError(error.text.c_str());
      return;
    }
    std::vector<Clock::time_point> sent(kNotes);
    std::atomic<bool> sending{true};
    std::thread player([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the ring is full by then
      for (int i = 0; i < kNotes; ++i) {
        sent[i] = Clock::now();
        sender->Send(sent[i], {0x90, static_cast<std::uint8_t>(40 + i % 40), 100});
        std::this_thread::sleep_until(sent[i] + std::chrono::milliseconds(4));
      }
      sending = false;
    });
    struct Reading {
      Clock::time_point at;
      std::uint64_t position;
    };
    std::vector<Reading> readings;
    int next = 0;
    bool more = true;
    while (more) {
      more = sending.load();
      while (!stream->IsDone(next)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      readings.push_back({Clock::now(), stream->Position()});
      code.BuildBlock(frames);
      code.Execute(frames);
      stream->Submit(next);
      next = (next + 1) % ringCount;
    }
    // Long enough for the last note to reach the device.
    for (int i = 0; i < 2 * ringCount; ++i) {
      while (!stream->IsDone(next)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      readings.push_back({Clock::now(), stream->Position()});
      stream->Submit(next);
      next = (next + 1) % ringCount;
    }
    player.join();
    stream->Close();
    if (delivered.size() != sent.size()) {
      state.SkipWithError("a note was not delivered");
      return;
    }
    for (int i = 0; i < kNotes; ++i) {
      const auto reached = std::find_if(readings.begin(), readings.end(), [&](const Reading& r) {
        return static_cast<std::int64_t>(r.position) >= delivered[i];
      });
      if (reached == readings.end()) continue;
      const double back =
          static_cast<double>(static_cast<std::int64_t>(reached->position) - delivered[i]) / kRate;
      latencies.push_back(Seconds(reached->at - sent[i]) - back);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_ms"] = latencies[latencies.size() / 2] * 1000;
  state.counters["worst_ms"] = latencies.back() * 1000;
  state.counters["best_ms"] = latencies.front() * 1000;
  state.counters["notes"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_ArrivalToFirstSample)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

// Processor time of the task whose id is `task`, from the scheduler's own count.
double TaskCpuSeconds(const std::string& task) {
  std::ifstream in("/proc/self/task/" + task + "/schedstat");
  double nanoseconds = 0;
  in >> nanoseconds;
  return nanoseconds / 1e9;
}

std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tasks.insert(entry.path().filename().string());
  return tasks;
}

// The reader thread of a FIFO source for two seconds: idle, and with 1000 messages a second
// written one at a time by another thread. Reports its processor time per second.
void BM_ReaderThreadCost(benchmark::State& state) {
  const int perSecond = static_cast<int>(state.range(0));
  const std::string fifo =
      (std::filesystem::temp_directory_path() / ("kolt-bench-" + std::to_string(::getpid())))
          .string();
  ::mkfifo(fifo.c_str(), 0600);
  double cpuPerSecond = 0;
  for (auto _ : state) {
    const std::set<std::string> before = Tasks();
    std::string problem;
    std::unique_ptr<kolt::MidiStreamInput> input = kolt::MidiStreamInput::Open(fifo, problem);
    if (!input) {
      state.SkipWithError(problem.c_str());
      break;
    }
    std::string reader;
    for (const std::string& task : Tasks())
      if (!before.count(task)) reader = task;
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    std::atomic<bool> draining{true};
    std::thread consumer([&] {
      while (draining) {
        while (input->Next() != nullptr) input->Pop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const double start = TaskCpuSeconds(reader);
    const auto began = Clock::now();
    const auto until = began + std::chrono::seconds(2);
    if (perSecond == 0) {
      std::this_thread::sleep_until(until);
    } else {
      const std::uint8_t note[] = {0x90, 60, 100};
      for (int i = 0; Clock::now() < until; ++i) {
        [[maybe_unused]] const ssize_t wrote = ::write(fd, note, sizeof note);
        std::this_thread::sleep_until(began +
                                      std::chrono::microseconds(1000000 / perSecond) * (i + 1));
      }
    }
    cpuPerSecond = (TaskCpuSeconds(reader) - start) / Seconds(Clock::now() - began);
    draining = false;
    consumer.join();
    ::close(fd);
  }
  ::unlink(fifo.c_str());
  state.counters["cpu_ms_per_s"] = cpuPerSecond * 1000;
}
BENCHMARK(BM_ReaderThreadCost)->Arg(0)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
