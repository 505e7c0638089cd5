#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/record_array.h"

namespace kolt {

class SignalNode;

// A node of a voice block that MIDI events set, and the code of the events it answers to.
struct MidiComponent {
  SignalNode* Node = nullptr;  // owned by the code buffer
  std::uint16_t Code = 0;
  std::uint16_t Word = 0;  // 0 when registered; nothing reads it
};

// One compiled midivoice block: a voice that serves some channels, programs and notes, with the
// components its events reach.
class MidiVoiceBlock {
 public:
  static constexpr std::uint8_t kNone = 0xFF;

  // `notes` is none when the block serves every note. Computes Codes from the components.
  MidiVoiceBlock(std::vector<MidiComponent> components, std::uint16_t channelMask,
                 const std::bitset<128>& programs, std::optional<std::bitset<128>> notes);

  // Whether a note on of `note` on `channel`, whose current program is `program`, may sound
  // here.
  bool Serves(std::uint8_t channel, std::uint8_t program, std::uint8_t note) const;

  std::vector<MidiComponent> Components;
  std::uint16_t ComponentTotal;
  std::uint16_t ChannelMask;  // bit n: the block serves channel n
  std::bitset<128> Programs;
  std::optional<std::bitset<128>> Notes;  // none: every note
  // The low 8 bits of every component code, so that an event no component answers to is
  // rejected without a walk over the components.
  std::bitset<256> Codes;
  std::uint8_t Note = kNone;         // the note playing or played last
  std::uint8_t NoteChannel = kNone;  // the channel of that note
};

// The voice blocks of a program in voice-allocation order: the sequencer moves a block to the
// front when it takes a note and to the back when its note is released.
class VoiceBlockList {
 public:
  static constexpr std::size_t kGrowthStep = 64;

  VoiceBlockList() : blocks_(kGrowthStep) {}

  void Append(std::unique_ptr<MidiVoiceBlock> block) { blocks_.Append(std::move(block)); }
  std::size_t Count() const { return blocks_.Count(); }
  MidiVoiceBlock& At(std::size_t i) { return *blocks_.At(i); }
  const MidiVoiceBlock& At(std::size_t i) const { return *blocks_.At(i); }

  // Moves block i to the first position; the blocks before it move one place back.
  void MoveToFront(std::size_t i);
  // Moves block i to the last position; the blocks after it move one place forward.
  void MoveToBack(std::size_t i);

 private:
  common::RecordArray<std::unique_ptr<MidiVoiceBlock>> blocks_;
};

}  // namespace kolt
