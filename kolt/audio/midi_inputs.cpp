/*
 * Opens the requested MIDI sources and merges them into one stream ordered by arrival.
 * OpenMidiInputs sorts each value by its form, opens paths and raw devices one by one, and gathers
 * port names for a single sequencer source. The block loop then calls TakeBefore until it answers
 * false, and TakeNewFailures collects what stopped a reader.
 */
#include "kolt/audio/midi_inputs.h"

#include "kolt/audio/alsa_midi_input.h"
#include "kolt/audio/midi_stream_input.h"

namespace kolt {

// The form of the text alone decides and nothing is opened: "./hw:1" is a path, "hw:1,0,0" a raw
// device, and any other text, even an empty one, a port name.
MidiInputKind MidiInputKindOf(const std::string& value) {
  if (value == "auto") return MidiInputKind::AllPorts;
  if (!value.empty() && (value[0] == '/' || value[0] == '.')) return MidiInputKind::Path;
  if (value.rfind("hw:", 0) == 0) return MidiInputKind::RawDevice;
  return MidiInputKind::Port;
}

MidiInputSet::MidiInputSet() = default;
MidiInputSet::~MidiInputSet() = default;

// Only the front of each ring is compared, as each ring is already in order. With fronts at 40, 30
// and 100 and a limit of 100, successive calls take 30, then 40, then answer false if nothing new
// arrives: a message exactly at the limit waits for a later call. On equal times the source added
// first wins.
bool MidiInputSet::TakeBefore(MidiClock::time_point before, LiveMidiEvent& event) {
  MidiInput* earliest = nullptr;
  for (const auto& input : inputs_) {
    const LiveMidiEvent* next = input->Next();
    if (next == nullptr || next->arrival >= before) continue;
    if (earliest == nullptr || next->arrival < earliest->Next()->arrival) earliest = input.get();
  }
  if (earliest == nullptr) return false;
  // Copied before Pop, since the pointer from Next refers to the ring's own entry.
  event = *earliest->Next();
  earliest->Pop();
  if (OnTaken) OnTaken(event);
  return true;
}

std::vector<std::string> MidiInputSet::TakeNewFailures() {
  // Growing keeps the flags already set, so sources added since the last call start as unreported
  // and the others are not reported twice.
  failureReported_.resize(inputs_.size(), false);
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (failureReported_[i]) continue;
    std::string failure = inputs_[i]->Failure();
    if (failure.empty()) continue;
    failureReported_[i] = true;
    failures.push_back(std::move(failure));
  }
  return failures;
}

std::uint64_t MidiInputSet::DroppedCount() const {
  std::uint64_t dropped = 0;
  for (const auto& input : inputs_) dropped += input->DroppedCount();
  return dropped;
}

std::unique_ptr<MidiInputSet> OpenMidiInputs(const std::vector<std::string>& values,
                                             std::string& problem) {
  auto set = std::make_unique<MidiInputSet>();
  bool connectAll = false;
  std::vector<std::string> ports;
  for (const std::string& value : values) {
    std::unique_ptr<MidiInput> input;
    switch (MidiInputKindOf(value)) {
      case MidiInputKind::Path:
        input = MidiStreamInput::Open(value, problem);
        break;
      case MidiInputKind::RawDevice:
        input = OpenAlsaRawMidi(value, problem);
        break;
      case MidiInputKind::AllPorts:
        connectAll = true;
        // Continues the loop over the values, passing the null check below, since no input has
        // been opened yet.
        continue;
      case MidiInputKind::Port:
        ports.push_back(value);
        continue;
    }
    // One source that fails to open fails the whole call, and the sources opened so far are
    // destroyed with the set.
    if (!input) return nullptr;
    set->Add(std::move(input));
  }
  // Runs after all values are read, so the sequencer source comes last in the set. With no values
  // at all the result is an empty set, not null.
  if (connectAll || !ports.empty()) {
    std::unique_ptr<MidiInput> sequencer = OpenAlsaSequencer(connectAll, ports, problem);
    if (!sequencer) return nullptr;
    set->Add(std::move(sequencer));
  }
  return set;
}

std::vector<AudioDeviceInfo> SystemMidiInputs() {
  return ListAlsaMidiInputs();
}

std::vector<std::string> MidiInputListing(const std::vector<AudioDeviceInfo>& inputs) {
  std::vector<std::string> lines = {"MIDI inputs (--midi-in=NAME):"};
  if (inputs.empty()) lines.push_back("  (none)");
  for (const AudioDeviceInfo& input : inputs) {
    std::string line = "  " + input.name;
    if (!input.description.empty()) line += "  " + input.description;
    lines.push_back(line);
  }
  return lines;
}

}  // namespace kolt
