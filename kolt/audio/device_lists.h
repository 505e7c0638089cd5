#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"
#include "kolt/audio/wave_in_device.h"
#include "kolt/audio/wave_out_device.h"

namespace kolt {

class Console;

// One device object for every device of the platform, created at start-up whether or not the
// program uses it: entry i of a list is the platform's device i, which the language numbers
// i + 1. The platform must outlive the lists. Destroying the lists stops and closes every
// device, the input devices first.
struct DeviceLists {
  explicit DeviceLists(AudioPlatform& platform);
  ~DeviceLists();

  DeviceLists(const DeviceLists&) = delete;
  DeviceLists& operator=(const DeviceLists&) = delete;

  // Device `number` as the language counts (1 is the first); none outside the list.
  WaveOutDevice* OutputDevice(int number) const;
  WaveInDevice* InputDevice(int number) const;

  // Closes every input device, then every output device, as a run ends.
  void CloseAll();

  std::vector<std::unique_ptr<WaveOutDevice>> WaveOutDevices;
  std::vector<std::unique_ptr<WaveInDevice>> WaveInDevices;
  // The first device an outdevice or indevice statement opened; none at start.
  WaveOutDevice* FirstOpenedOutput = nullptr;
  WaveInDevice* FirstOpenedInput = nullptr;
};

// The lines --list-devices prints: a heading per direction, then one line per device with
// its number, its name and, where the platform has one, its description.
std::vector<std::string> DeviceListing(const DeviceLists& lists);
void ListDevices(const DeviceLists& lists, Console& console);

}  // namespace kolt
