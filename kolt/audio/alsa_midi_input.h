#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"
#include "kolt/audio/midi_input.h"

namespace kolt {

// Whether this machine has the ALSA sequencer (/dev/snd/seq).
bool AlsaSequencerPresent();

// ALSA raw MIDI input `name`, e.g. "hw:1,0,0". None when it cannot be opened; `problem` says
// why.
std::unique_ptr<MidiInput> OpenAlsaRawMidi(const std::string& name, std::string& problem);

// The sequencer client "KOLT" with one input port that other programs and keyboards connect
// to. It connects itself to every port of `addresses` ("CLIENT:PORT", by number or name) and,
// with `connectAll`, to every hardware MIDI output present and to those the sequencer announces
// while it runs. None when there is no sequencer or a port cannot be connected; `problem` says
// why.
std::unique_ptr<MidiInput> OpenAlsaSequencer(bool connectAll,
                                             const std::vector<std::string>& addresses,
                                             std::string& problem);

// The MIDI inputs of the system: the sequencer ports that can be read, by "CLIENT:PORT", then
// the raw MIDI input devices, by "hw:CARD,DEVICE,SUBDEVICE".
std::vector<AudioDeviceInfo> ListAlsaMidiInputs();

}  // namespace kolt
