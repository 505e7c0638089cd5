#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"
#include "last_block_writer.h"
#include "sources_yardstick.h"

namespace {

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;
constexpr int kVoices = sources_yardstick::kVoices;
constexpr int kFrames = 20000;
constexpr int kLoopFrame = 5000;
// The sample is taken as recorded at 22050 Hz with the pitch of note 60.
constexpr float kRecordedRate = 22050.0f;
constexpr float kRecordedPitch = 261.63f;
constexpr std::uint16_t kDivision = 96;

// Random 8-bit frames of a voice, looping from kLoopFrame to the end.
std::vector<std::int8_t> SampleFrames(int voice) {
  std::mt19937 rng(static_cast<std::uint32_t>(voice) + 101);
  std::vector<std::int8_t> frames(kFrames);
  for (std::int8_t& frame : frames) frame = static_cast<std::int8_t>(rng());
  return frames;
}

// A song whose first 32 notes, 36 to 67 at tick 0, start every voice at the first sample, each
// at a step of its own; they are never released, so all 32 voices loop from then on. Further
// notes every quarter note take the voices over again at new steps.
std::unique_ptr<kolt::MidiEvents> Song(int quarterNotes) {
  auto events = std::make_unique<kolt::MidiEvents>();
  for (int voice = 0; voice < kVoices; ++voice) {
    kolt::MidiEvent event;
    event.Time = 0;
    event.StatusByte = 0x90;
    event.Payload = static_cast<std::uint32_t>((36 + voice) | (100 << 8));
    events->Append(event);
  }
  for (int quarter = 1; quarter <= quarterNotes; ++quarter) {
    kolt::MidiEvent event;
    event.Time = quarter * kDivision;
    event.StatusByte = 0x90;
    event.Payload = static_cast<std::uint32_t>((36 + (quarter * 7) % 48) | (90 << 8));
    events->Append(event);
  }
  return events;
}

// 32 looping 8-bit sample voices, each restarted by a note and played at the step of its note;
// their sum, right-nested as the parser builds it, goes to a 16-bit output. The sequencer comes
// last. This is the graph of the sources benchmark's 32 voices, with MIDI notes for its steps.
struct MidiVoices {
  explicit MidiVoices(kolt::BackendKind kind, int quarterNotes) : buffer(memory, kind) {
    kolt::InitMidiTables();
    kolt::VoiceBlockList voices;
    std::vector<kolt::SignalNode*> channels;
    for (int voice = 0; voice < kVoices; ++voice) {
      frames.push_back(SampleFrames(voice));
      const kolt::SampleHandle handle = memory.SampleAlloc(kFrames);
      if (handle == 0) std::abort();
      std::memcpy(memory.Data(handle), frames.back().data(), kFrames);
      auto* step = buffer.Make<kolt::PitchNode>(kRecordedRate, kRecordedPitch);
      auto* sample = buffer.Make<kolt::SampleNode>(1, 1, step, handle, kFrames, kLoopFrame);
      steps.push_back(step);
      channels.push_back(buffer.Make<kolt::SampleChannelNode>(sample, 0));
      voices.Append(std::make_unique<kolt::MidiVoiceBlock>(
          std::vector<kolt::MidiComponent>{{step, kolt::kNoteOnPitch, 0},
                                           {sample, kolt::kNoteOnReset, 0}},
          1, std::bitset<128>().set(), std::nullopt));
    }
    kolt::SignalNode* sum = channels.back();
    for (std::size_t i = channels.size() - 1; i-- > 0;) sum = kolt::Add(channels[i], sum);
    auto writer = std::make_unique<bench_support::LastBlockWriter>();
    output = writer.get();
    buffer.Make<kolt::OutFileNode>(std::move(writer), std::vector<kolt::SignalNode*>{sum}, 2);
    sequencer = buffer.Make<kolt::MidiSequencer>(std::move(voices), Song(quarterNotes), kDivision);
    const std::uint16_t options = kolt::CodeBuffer::kClipEnabled | kolt::CodeBuffer::kHighQuality;
    if (buffer.Prepare(kBlock, kRate, options) != 0) std::abort();
  }

  void Block() {
    if (buffer.BuildBlock(kBlock) != 0) std::abort();
    buffer.Execute(kBlock);
  }

  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
  kolt::MidiSequencer* sequencer = nullptr;
  bench_support::LastBlockWriter* output = nullptr;
  std::vector<std::vector<std::int8_t>> frames;
  std::vector<kolt::PitchNode*> steps;
};

void PerSample(benchmark::State& state) {
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The routine of a block in which all 32 voices loop, run again and again.
void RunVoices(benchmark::State& state, kolt::BackendKind kind) {
  MidiVoices voices(kind, 0);
  voices.Block();
  voices.Block();
  voices.buffer.BuildBlock(kBlock);
  for (auto _ : state) voices.buffer.Execute(kBlock);
  PerSample(state);
  state.counters["code_bytes"] = static_cast<double>(voices.buffer.CodeOffset());
}

// The straight-line C++ of the sources benchmark over the same voices at the steps the notes
// gave, checked once bit for bit against the first block of the graph.
void Yardstick(benchmark::State& state) {
  MidiVoices voices(kolt::BackendKind::MachineCode, 0);
  voices.Block();
  sources_yardstick::VoiceBank bank;
  for (int i = 0; i < kVoices; ++i) {
    bank.data[i] = voices.frames[i].data();
    bank.step[i] = static_cast<std::uint32_t>(voices.steps[i]->value);
    bank.end[i] = kFrames - 1;
    bank.loop[i] = kLoopFrame;
  }
  std::vector<std::int16_t> out(kBlock);
  sources_yardstick::RunSourcesVoiceYardstick(bank, out.data(), kBlock);
  const std::vector<std::uint8_t>& graph = voices.output->last;
  if (graph.size() != out.size() * 2 || std::memcmp(graph.data(), out.data(), graph.size()) != 0) {
    state.SkipWithError("the yardstick and the graph disagree");
    return;
  }
  for (auto _ : state) {
    sources_yardstick::RunSourcesVoiceYardstick(bank, out.data(), kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerSample(state);
}

// Whole blocks of a song: the sequencer's delivery, the build of the block's code and its run,
// with a note taking a voice over every quarter note.
void PlaySong(benchmark::State& state, kolt::BackendKind kind) {
  MidiVoices voices(kind, 1 << 20);
  for (auto _ : state) voices.Block();
  PerSample(state);
}

constexpr auto kMachine = kolt::BackendKind::MachineCode;
constexpr auto kInterpreter = kolt::BackendKind::Interpreter;

BENCHMARK_CAPTURE(RunVoices, voices_32_machine, kMachine);
BENCHMARK_CAPTURE(RunVoices, voices_32_interpreter, kInterpreter);
BENCHMARK(Yardstick)->Name("voices_32_yardstick");
BENCHMARK_CAPTURE(PlaySong, song_32_voices_machine, kMachine);

}  // namespace

BENCHMARK_MAIN();
