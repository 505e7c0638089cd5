#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kolt/audio/audio_platform.h"
#include "kolt/audio/wave_in_device.h"
#include "kolt/audio/wave_out_device.h"

namespace kolt {

class Console;

// One device object for every device of the platform: entry i of a list is the platform's
// device i, which the language numbers i + 1. The objects are made when a device is first asked
// for, by number or for the listing, so that a run that opens no device never asks the audio
// system which devices it has; until then the lists are empty and no device is open. The
// platform must outlive the lists. Destroying the lists stops and closes every device, the
// input devices first.
struct DeviceLists {
  explicit DeviceLists(AudioPlatform& platform);
  ~DeviceLists();

  DeviceLists(const DeviceLists&) = delete;
  DeviceLists& operator=(const DeviceLists&) = delete;

  // Device `number` as the language counts (1 is the first); none outside the list.
  WaveOutDevice* OutputDevice(int number);
  WaveInDevice* InputDevice(int number);
  // Makes the objects of every device of the platform, once.
  void MakeDevices();

  // Closes every input device, then every output device, as a run ends.
  void CloseAll();

  std::vector<std::unique_ptr<WaveOutDevice>> WaveOutDevices;
  std::vector<std::unique_ptr<WaveInDevice>> WaveInDevices;
  // The position lag of every output device made (SetPositionLag), where set before they are.
  std::optional<std::uint32_t> outputPositionLag;
  // The first device an outdevice or indevice statement opened; none at start.
  WaveOutDevice* FirstOpenedOutput = nullptr;
  WaveInDevice* FirstOpenedInput = nullptr;

 private:
  AudioPlatform& platform_;
  bool made_ = false;
};

// The lines --list-devices prints: a heading per direction, then one line per device with
// its number, its name and, where the platform has one, its description.
std::vector<std::string> DeviceListing(DeviceLists& lists);
void ListDevices(DeviceLists& lists, Console& console);

}  // namespace kolt
