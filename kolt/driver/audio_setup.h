#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"

namespace kolt {

class Console;
class RenderPlatform;
struct DeviceLists;
struct RunSettings;

// The sound of a run: the platform the devices play on and one device object for every device
// of its lists. The lists are destroyed first, so that every device is closed while its
// platform still exists.
struct AudioSetup {
  AudioSetup();
  ~AudioSetup();
  AudioSetup(AudioSetup&&) noexcept;
  AudioSetup& operator=(AudioSetup&&) noexcept;

  std::unique_ptr<AudioPlatform> platform;
  // The render platform under --render, else none; it is `platform`.
  RenderPlatform* render = nullptr;
  std::unique_ptr<DeviceLists> devices;
};

// The devices of the system: ALSA's lists, "default" first where ALSA names it, "null" last.
std::vector<AudioDeviceInfo> SystemDevices(AudioDirection direction);

// The platform of the run and its device lists. Under --render the render platform takes the
// place of ALSA with ALSA's device lists, so that device numbers mean the same with and
// without it; it writes the output to the --render file and reads the input from the --input
// file. Rendering also turns AdaptiveQuality off: the quality stays high however long a block
// takes. Both platforms report positions that already count what was played, so the output
// devices subtract no lag from them.
AudioSetup CreateAudioSetup(RunSettings& settings);
// The same over given device lists (tests, and machines whose lists are known).
AudioSetup CreateAudioSetup(RunSettings& settings, std::vector<AudioDeviceInfo> outputs,
                            std::vector<AudioDeviceInfo> inputs);

// What is wrong with the audio options of a command line, empty when nothing is: --input
// only has a meaning with --render, live MIDI input none with it (LiveInputOptionProblem).
std::string AudioOptionProblem(const RunSettings& settings);
// What is wrong with how a run under --render ends, once the program is compiled (a midifile
// statement may name the MIDI file): it needs --seconds or a MIDI file. Empty when nothing is.
std::string RenderEndProblem(const RunSettings& settings);
// What is wrong with how a run ends that opens no device and does not render but writes
// `outputFiles` files, once the program is compiled: nothing paces it, so it would write at the
// processor's speed until a key; it needs --seconds or a MIDI file, as --render does. Empty when
// nothing is, and for a run with a device or without output files.
std::string FileOnlyEndProblem(const RunSettings& settings, bool opensNoDevice,
                               std::size_t outputFiles);

// One line for a run whose only output device is ALSA's "null" and that does not render: the
// sound goes nowhere, and --render writes it to a file. Empty for every other run.
std::string NullOutputNote(const DeviceLists& lists, const RunSettings& settings);

// --list-devices: both numbered lists on the console.
void ListAudioDevices(const AudioSetup& setup, Console& console);
// --list-devices, after the wave devices: the MIDI inputs of the system (MidiInputListing).
void ListSystemMidiInputs(Console& console);

}  // namespace kolt
