/*
 * Chooses the platform a run's sound goes through, ALSA or the renderer that works on files, and
 * builds the device lists on top of it. Both CreateAudioSetup forms fill in the platform first,
 * because the lists are constructed from it. Other functions check the settings or the opened
 * devices and answer a message, empty when there is nothing to say, or print the device listings.
 */
#include "kolt/driver/audio_setup.h"

#include "kolt/audio/alsa_platform.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/midi_inputs.h"
#include "kolt/audio/render_platform.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/driver/live_input.h"

namespace kolt {

namespace {

constexpr const char* kNullDevice = "null";

void BuildDeviceLists(AudioSetup& setup) {
  setup.devices = std::make_unique<DeviceLists>(*setup.platform);
  setup.devices->outputPositionLag = 0;
}

void UseRenderPlatform(AudioSetup& setup, RunSettings& settings,
                       std::unique_ptr<RenderPlatform> render) {
  // Taken before the move, which leaves the `render` parameter null.
  setup.render = render.get();
  setup.platform = std::move(render);
  settings.AdaptiveQuality = false;
}

}  // namespace

// The special members are defined here because the header only declares DeviceLists, and
// unique_ptr needs the full type to delete it.
AudioSetup::AudioSetup() = default;

AudioSetup::~AudioSetup() {
  devices.reset();
  render = nullptr;
  platform.reset();
}

// Moving hands over the heap objects themselves, so `render` still points at the platform the new
// setup owns.
AudioSetup::AudioSetup(AudioSetup&&) noexcept = default;
AudioSetup& AudioSetup::operator=(AudioSetup&&) noexcept = default;

std::vector<AudioDeviceInfo> SystemDevices(AudioDirection direction) {
  return OrderAlsaDevices(ReadAlsaDeviceHints(), direction);
}

AudioSetup CreateAudioSetup(RunSettings& settings) {
  AudioSetup setup;
  if (settings.RenderFileName.empty()) {
    setup.platform = std::make_unique<AlsaPlatform>();
  } else {
    // ReadAlsaDevices is passed as a function, not called here.
    UseRenderPlatform(setup, settings,
                      std::make_unique<RenderPlatform>(settings.RenderFileName,
                                                       settings.InputFileName, ReadAlsaDevices));
  }
  BuildDeviceLists(setup);
  return setup;
}

AudioSetup CreateAudioSetup(RunSettings& settings, std::vector<AudioDeviceInfo> outputs,
                            std::vector<AudioDeviceInfo> inputs) {
  AudioSetup setup;
  if (settings.RenderFileName.empty()) {
    setup.platform = std::make_unique<AlsaPlatform>(std::move(outputs), std::move(inputs));
  } else {
    UseRenderPlatform(
        setup, settings,
        std::make_unique<RenderPlatform>(settings.RenderFileName, settings.InputFileName,
                                         std::move(outputs), std::move(inputs)));
  }
  BuildDeviceLists(setup);
  return setup;
}

std::string AudioOptionProblem(const RunSettings& settings) {
  if (!settings.InputFileName.empty() && settings.RenderFileName.empty()) {
    return "--input=" + settings.InputFileName + " needs --render=FILE.wav";
  }
  return LiveInputOptionProblem(settings);
}

std::string RenderEndProblem(const RunSettings& settings) {
  // Only presence is tested, so a StopSeconds of 0 also counts as an end.
  if (settings.RenderFileName.empty() || settings.StopSeconds || settings.MidiFileName) return {};
  return "--render needs --seconds=T or a MIDI file, so that the run has an end";
}

std::string FileOnlyEndProblem(const RunSettings& settings, bool opensNoDevice,
                               std::size_t outputFiles) {
  // A rendering run is left to RenderEndProblem, so at most one of the two checks complains.
  if (!settings.RenderFileName.empty() || !opensNoDevice || outputFiles == 0) return {};
  if (settings.StopSeconds || settings.MidiFileName) return {};
  return "a program whose only outputs are files needs --seconds=T or a MIDI file, so that the "
         "run has an end";
}

std::string NullOutputNote(const DeviceLists& lists, const RunSettings& settings) {
  if (!settings.RenderFileName.empty()) return {};
  const WaveOutDevice* opened = nullptr;
  for (const auto& device : lists.WaveOutDevices) {
    if (!device->IsOpen()) continue;
    // A second open device ends the search, whatever the names are.
    if (opened != nullptr) return {};
    opened = device.get();
  }
  if (opened == nullptr || opened->Name() != kNullDevice) return {};
  return "the only output device opened is \"null\": the sound goes nowhere; "
         "--render=FILE.wav writes it to a file";
}

// Needs a setup from CreateAudioSetup; a default-constructed one has no lists to dereference.
void ListAudioDevices(const AudioSetup& setup, Console& console) {
  ListDevices(*setup.devices, console);
}

void ListSystemMidiInputs(Console& console) {
  for (const std::string& line : MidiInputListing(SystemMidiInputs())) console.WriteLine(line);
}

}  // namespace kolt
