/*
 * Loads arbitrary bytes as a MIDI file and plays its events through a sequencer on the interpreter
 * backend, aborting when the sequencer's timing state breaks. The input goes through a scratch
 * file, and one that the loader rejects with a FatalError ends the run quietly. Otherwise eight
 * voices and the sequencer are made in one code buffer, which is prepared once; each block is then
 * built before it is executed, until no event is current or the block cap is reached.
 */
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/buffered_stream.h"
#include "common/fatal_error.h"
#include "fuzz_support.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/base/console.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_file_reader.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"

namespace {

using fuzz_support::QuietConsole;

// The scratch file that each input is written to.
const std::string& ScratchFile() {
  static const std::string path = fuzz_support::ScratchFile("input.mid");
  return path;
}

constexpr std::size_t kLargestInput = 1 << 18;
constexpr int kBlock = 4096;
constexpr int kMostBlocks = 256;
// Every few blocks the run seeks this far ahead, so that far-apart events are reached too.
constexpr std::int32_t kSeekDistance = 1 << 22;

// Voices on overlapping channels with a node for every component code, the controllers 7 and
// 10 among them.
kolt::VoiceBlockList Voices(kolt::CodeBuffer& code) {
  kolt::VoiceBlockList voices;
  const std::uint16_t values[] = {
      kolt::kNoteOnVelocity,   kolt::kNoteOnReset,      kolt::kNoteOnStop,
      kolt::kNoteOffVelocity,  kolt::kNoteOffStop,      kolt::kNoteOffReset,
      kolt::kKeyPressure,      kolt::kChannelPressure,  kolt::kPitchBend,
      kolt::ControllerCode(7), kolt::ControllerCode(10)};
  for (int voice = 0; voice < 8; ++voice) {
    std::vector<kolt::MidiComponent> components;
    // Even voices get a pitch node, odd ones a delta node; the cast gives both branches the common
    // pointer type that the conditional needs.
    kolt::SignalNode* pitch = voice % 2
                                  ? static_cast<kolt::SignalNode*>(code.Make<kolt::DeltaNode>(0.0f))
                                  : code.Make<kolt::PitchNode>(22050.0f, 261.0f);
    components.push_back({pitch, kolt::kNoteOnPitch, 0});
    for (std::uint16_t value : values) {
      components.push_back({code.Make<kolt::MidiValueNode>(), value, 0});
    }
    std::bitset<128> notes;
    // Voice 5, for example, sets notes 80 to 127; voices 0 to 3 pass nullopt instead of this set.
    for (int note = voice * 16; note < 128; ++note) notes.set(note);
    // The channel mask moves up one bit per voice: 0x00FF for voice 0, 0x7F80 for voice 7.
    voices.Append(std::make_unique<kolt::MidiVoiceBlock>(
        std::move(components), static_cast<std::uint16_t>(0x00FF << (voice % 9)),
        std::bitset<128>().set(), voice < 4 ? std::nullopt : std::optional(notes)));
  }
  return voices;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargestInput) return 0;
  {
    common::BufferedStream out(ScratchFile(), common::BufferedStream::Mode::Create, 4096);
    out.Write(data, size);
    out.Close();
    if (!out.Ok()) std::abort();
  }
  kolt::InitMidiTables();
  kolt::MidiFile file;
  try {
    file = kolt::LoadMidiFile(ScratchFile(), QuietConsole());
  } catch (const common::FatalError&) {
    return 0;
  }
  kolt::SampleMemory memory;
  kolt::CodeBuffer code(memory, kolt::BackendKind::Interpreter);
  code.SetRebuildMode(kolt::RebuildMode::Checked);
  kolt::VoiceBlockList voices = Voices(code);
  auto* sequencer = code.Make<kolt::MidiSequencer>(std::move(voices), std::move(file.Events),
                                                   file.Header.Division, 2, &QuietConsole());
  if (code.Prepare(kBlock, 22050.0f, kolt::CodeBuffer::kClipEnabled) != 0) std::abort();
  for (int block = 0; block < kMostBlocks && sequencer->CurrentEvent; ++block) {
    if (code.BuildBlock(kBlock) != 0) std::abort();
    // This must hold even when the build has just used up the last event.
    if (sequencer->EventTime < 0 || sequencer->EventTime >= kBlock) std::abort();
    code.Execute(kBlock);
    // Blocks 7, 15, 23 and so on seek; the bound keeps the target below 2^31, within a signed
    // 32-bit position.
    if (block % 8 == 7 && code.samplePosition < (1 << 30)) {
      code.Seek(code.samplePosition + kSeekDistance);
    }
  }
  // The loop can also stop at the block cap with events left, so UntilNext is tested only once no
  // event is current.
  if (!sequencer->CurrentEvent && sequencer->UntilNext != kolt::MidiSequencer::kNever) {
    std::abort();
  }
  return 0;
}
