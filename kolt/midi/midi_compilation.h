#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kolt/midi/midi_file_reader.h"
#include "kolt/midi/midi_voice_block.h"

namespace kolt {

class CodeBuffer;
class Console;
class MidiSequencer;
struct RunSettings;

// What the compilation of a program gathers for the MIDI sequencer: the MIDI file, once read,
// and the voice blocks of the program with the components registered in the block being
// compiled.
struct MidiCompilation {
  // A block holds at most kComponentLimit - 1 components.
  static constexpr std::size_t kComponentLimit = 256;

  // Whether a voice block of these sets can ever sound with the file read: it must share a
  // channel with the file's channels, a program with its programs and, when it names notes, a
  // note with its notes. Without a file nothing can sound. With live input every block can:
  // nobody knows what will be played.
  bool CanSound(std::uint16_t channels, const std::bitset<128>& programs,
                const std::optional<std::bitset<128>>& notes) const;

  // Events is none while no file has been read.
  MidiFile File;
  // The run takes live MIDI input (--midi-in), so every voice block is compiled.
  bool LiveInput = false;
  std::array<MidiComponent, kComponentLimit> MidiComponentTable{};
  // -1 outside a midivoice block, else the components registered in it so far.
  std::int16_t ComponentCount = -1;
  VoiceBlockList VoiceBlocks;
};

// Reads the file named by `settings.MidiFileName` into `compilation`, when one is named and
// none has been read; writes "Reading midi file <name>" on `console`. Compile error 2 when the
// file cannot be opened, is no MIDI file or has no usable division (LoadMidiFile); a warning
// when the file holds no note or channel event, after which the run goes on, and one when its
// notes begin before any tempo event: they play at 60 quarter notes per minute, not at the 120
// that other players assume.
void ReadNamedMidiFile(MidiCompilation& compilation, const RunSettings& settings, Console& console);

// After compilation: creates the sequencer as the last node of `code`, handing it the voice
// blocks, the events (none without a file) and the division; texts go to `console` in the
// karaoke mode of `settings`.
MidiSequencer& CreateMidiSequencer(CodeBuffer& code, MidiCompilation& compilation,
                                   const RunSettings& settings, Console& console);

}  // namespace kolt
