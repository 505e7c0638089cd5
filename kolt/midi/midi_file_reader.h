#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/record_array.h"

namespace kolt {

class Console;

// The three fields of a file's "MThd" chunk; all 0 until a header has been read.
struct MidiHeader {
  std::uint16_t FileFormat = 0;  // read but not used
  std::uint16_t TrackCount = 0;  // track chunks announced
  std::uint16_t Division = 0;    // ticks per quarter note, also when the top bit is set
};

inline constexpr std::uint8_t kMetaStatus = 0xFF;
inline constexpr std::uint8_t kSystemExclusiveStatus = 0xF0;
inline constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr std::uint8_t kMetaTempo = 0x51;

// One event of a MIDI file. What `Payload` holds depends on the status:
// - 0x80, 0x90, 0xA0, 0xB0, 0xF2: first data byte in bits 0-7, second in bits 8-15;
// - 0xC0, 0xD0, 0xF3: the data byte in bits 0-7;
// - 0xE0: the pitch bend, second data byte * 128 + first (0 to 16383, 8192 = centre);
// - 0xFF with meta type 0x51: microseconds per quarter note;
// - 0xF0 and other meta types: a data block reference for MidiEvents::Block (0 = none);
// - 0xF4 to 0xFE: nothing.
// Data bytes of channel and system messages are 0 to 127; a larger byte in the file reads as 127.
struct MidiEvent {
  std::int32_t Time = 0;  // absolute ticks from the start of its track
  // The channel (low 4 bits of the status) of channel messages; the meta type for status 0xFF.
  std::uint8_t Channel = 0;
  std::uint8_t StatusByte = 0;  // 0x80 to 0xFF
  std::uint32_t Payload = 0;

  // The status with the channel bits cleared: 0x80 to 0xE0 for channel messages, else 0xF0.
  std::uint8_t Kind() const { return StatusByte & 0xF0; }
  std::uint8_t FirstData() const { return Payload & 0xFF; }
  std::uint8_t SecondData() const { return (Payload >> 8) & 0xFF; }
  bool IsMeta(std::uint8_t type) const { return StatusByte == kMetaStatus && Channel == type; }
};

// The events of all tracks of a file in time order (events of equal time in track order, each
// track in file order), and the data blocks that system exclusive and meta events refer to.
class MidiEvents : public common::RecordArray<MidiEvent> {
 public:
  static constexpr std::size_t kGrowthStep = 512;

  MidiEvents() : RecordArray(kGrowthStep) {}

  // Keeps `bytes` and returns the payload that refers to them; no bytes give 0, no block.
  std::uint32_t AddBlock(std::string bytes);
  // The data block of a system exclusive or meta event; empty when it has none.
  std::string_view Block(const MidiEvent& event) const;

 private:
  std::vector<std::string> blocks_;
};

// What a file uses, so that the compiler can skip voice blocks the file never addresses.
struct MidiUsage {
  std::bitset<128> ProgramsUsed;   // program changes, and program 0 that every channel starts with
  std::bitset<128> NotesUsed;      // notes of note-on events, velocity 0 included
  std::uint16_t ChannelsUsed = 0;  // bit n: channel n has a channel message
};

// What LoadMidiFile read. Default-constructed it is the state of a run without a MIDI file:
// header fields 0, no event list, no usage at all.
struct MidiFile {
  MidiHeader Header;
  std::unique_ptr<MidiEvents> Events;
  MidiUsage Usage;
};

// Reads the Standard MIDI File `fileName` whole: writes "Reading midi file <name>" to standard
// output, reads the header and every announced track, merges the tracks and computes the usage.
// A file that cannot be opened is compile error 2; so is one without an "MThd" chunk (an empty
// file, one of another kind), or whose header is cut short or gives a division of 0, after a
// line on standard error that says which of these it is. A track that cannot be read to its end
// keeps its earlier events, and a warning on standard error names it; fewer tracks than
// announced are used as they are, with a warning. Names are shown with their control bytes as
// \xNN.
MidiFile LoadMidiFile(const std::string& fileName);
// The same, writing its line and warnings on `console`.
MidiFile LoadMidiFile(const std::string& fileName, Console& console);

// The usage of `events`: program 0, and the programs, notes and channels of their messages.
MidiUsage ComputeMidiUsage(const MidiEvents& events);

}  // namespace kolt
