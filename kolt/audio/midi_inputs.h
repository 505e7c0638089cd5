#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"
#include "kolt/audio/midi_input.h"

namespace kolt {

// How a --midi-in value names its source.
enum class MidiInputKind {
  Path,       // starts with "/" or ".": a file, FIFO or device node of MIDI bytes
  RawDevice,  // starts with "hw:": an ALSA raw MIDI device
  AllPorts,   // "auto": the sequencer client, connected to every hardware output
  Port,       // anything else: a sequencer port "CLIENT:PORT", by number or name
};
MidiInputKind MidiInputKindOf(const std::string& value);

// The live sources of a run, merged: messages come out in the order they arrived, whichever
// source they came from. The clock is the one the readers stamp with unless a test sets its
// own.
class MidiInputSet {
 public:
  using Clock = std::function<MidiClock::time_point()>;

  MidiInputSet();
  ~MidiInputSet();

  void Add(std::unique_ptr<MidiInput> input) { inputs_.push_back(std::move(input)); }
  bool Empty() const { return inputs_.empty(); }
  const std::vector<std::unique_ptr<MidiInput>>& Inputs() const { return inputs_; }

  MidiClock::time_point Now() const { return clock_ ? clock_() : MidiClock::now(); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // The earliest message of all sources that arrived before `before`; false when there is
  // none.
  bool TakeBefore(MidiClock::time_point before, LiveMidiEvent& event);

  // The failures of sources that stopped since the last call, one line each.
  std::vector<std::string> TakeNewFailures();
  // Messages dropped by all sources because a ring was full.
  std::uint64_t DroppedCount() const;

  // Called with every message TakeBefore hands out (tests that watch the arrival stamps).
  std::function<void(const LiveMidiEvent&)> OnTaken;

 private:
  std::vector<std::unique_ptr<MidiInput>> inputs_;
  std::vector<bool> failureReported_;
  Clock clock_;
};

// Opens the sources the --midi-in values name, in order; every sequencer value shares the one
// client "KOLT". None when one of them cannot be opened; `problem` says which and why, on one
// line.
std::unique_ptr<MidiInputSet> OpenMidiInputs(const std::vector<std::string>& values,
                                             std::string& problem);

// The MIDI inputs of the system: sequencer ports and raw MIDI devices, by the names --midi-in
// takes.
std::vector<AudioDeviceInfo> SystemMidiInputs();
// The lines --list-devices shows after the wave devices: a heading, then one line per input
// with its name and its description.
std::vector<std::string> MidiInputListing(const std::vector<AudioDeviceInfo>& inputs);

}  // namespace kolt
