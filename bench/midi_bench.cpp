#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/sample_channel_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"

namespace {

constexpr int kBlock = 8192;
constexpr float kRate = 44100.0f;
constexpr int kVoices = 32;
constexpr int kFrames = 4096;
constexpr int kLoopFrame = 1024;
// The sample is taken as recorded at 22050 Hz with the pitch of note 60.
constexpr float kRecordedRate = 22050.0f;
constexpr float kRecordedPitch = 261.63f;
constexpr std::uint16_t kDivision = 96;

// Drops what it is given, noting whether any of it was sound.
class NullWriter : public kolt::SoundFileWriter {
 public:
  void Write(const void* bytes, std::size_t count) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count && !heardSound; ++i) heardSound = p[i] != 0;
  }
  void Close() override {}
  bool Ok() const override { return true; }
  int SystemError() const override { return 0; }
  const std::string& Path() const override { return path_; }

  bool heardSound = false;

 private:
  std::string path_ = "bench";
};

// 8-bit signed frames of a plucked-string-like wave, looping from kLoopFrame to the end.
std::vector<std::int8_t> SampleFrames() {
  std::vector<std::int8_t> frames(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double phase = 2.0 * 3.14159265358979 * i / 64.0;
    const double decay = i < kLoopFrame ? 1.0 - 0.5 * i / kLoopFrame : 0.5;
    frames[i] = static_cast<std::int8_t>(std::lround(100.0 * decay * std::sin(phase)));
  }
  return frames;
}

// A song whose first 32 notes, one a tick from 36 on, start every voice at a step of its own;
// they are never released, so all 32 voices loop from then on. Further notes every quarter note
// take the voices over again at new steps.
std::unique_ptr<kolt::MidiEvents> Song(int quarterNotes) {
  auto events = std::make_unique<kolt::MidiEvents>();
  std::int32_t tick = 0;
  for (int voice = 0; voice < kVoices; ++voice) {
    kolt::MidiEvent event;
    event.Time = tick++;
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

// 32 voices of one looping 8-bit sample: each plays at the step of its note and is scaled by
// its velocity; the sum goes to a 16-bit output. The sequencer, last, starts the voices.
struct MidiVoices {
  explicit MidiVoices(kolt::BackendKind kind, int quarterNotes) : buffer(memory, kind) {
    kolt::InitMidiTables();
    const std::vector<std::int8_t> frames = SampleFrames();
    const kolt::SampleHandle handle = memory.SampleAlloc(frames.size());
    if (handle == 0) std::abort();
    std::memcpy(memory.Data(handle), frames.data(), frames.size());

    kolt::VoiceBlockList voices;
    kolt::SignalNode* sum = nullptr;
    for (int voice = 0; voice < kVoices; ++voice) {
      auto* step = buffer.Make<kolt::PitchNode>(kRecordedRate, kRecordedPitch);
      auto* velocity = buffer.Make<kolt::MidiValueNode>();
      auto* sample = buffer.Make<kolt::SampleNode>(1, 1, step, handle, kFrames, kLoopFrame);
      auto* channel = buffer.Make<kolt::SampleChannelNode>(sample, 0);
      kolt::SignalNode* scaled = kolt::Multiply(channel, velocity);
      sum = sum ? kolt::Add(sum, scaled) : scaled;
      voices.Append(std::make_unique<kolt::MidiVoiceBlock>(
          std::vector<kolt::MidiComponent>{{step, kolt::kNoteOnPitch, 0},
                                           {velocity, kolt::kNoteOnVelocity, 0},
                                           {sample, kolt::kNoteOnReset, 0}},
          1, std::bitset<128>().set(), std::nullopt));
    }
    auto writer = std::make_unique<NullWriter>();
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
  NullWriter* output = nullptr;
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
  if (!voices.output->heardSound) {
    state.SkipWithError("the voices are silent");
    return;
  }
  voices.buffer.BuildBlock(kBlock);
  for (auto _ : state) voices.buffer.Execute(kBlock);
  PerSample(state);
  state.counters["code_bytes"] = static_cast<double>(voices.buffer.CodeOffset());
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
BENCHMARK_CAPTURE(PlaySong, song_32_voices_machine, kMachine);

}  // namespace

BENCHMARK_MAIN();
