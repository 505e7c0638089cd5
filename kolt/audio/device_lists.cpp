/*
 * Owns one object per audio device and finds it by its 1-based number. Lookups and the listing
 * first call MakeDevices, which asks the platform for its devices once and fills both lists;
 * CloseAll and the destructor work on whatever has been made by then. The numbers printed by the
 * listing are the ones the lookups accept.
 */
#include "kolt/audio/device_lists.h"

#include <cstdio>

#include "kolt/base/console.h"

namespace kolt {

namespace {

template <typename Device>
Device* Numbered(const std::vector<std::unique_ptr<Device>>& devices, int number) {
  // Numbers below 1 are refused before the cast, which would turn a negative one into a huge
  // index.
  if (number < 1 || static_cast<std::size_t>(number) > devices.size()) return nullptr;
  return devices[static_cast<std::size_t>(number) - 1].get();
}

template <typename Device>
void AppendListing(const char* heading, const std::vector<std::unique_ptr<Device>>& devices,
                   std::vector<std::string>& lines) {
  lines.push_back(heading);
  if (devices.empty()) lines.push_back("  (none)");
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceCaps caps;
    devices[i]->GetCaps(caps);
    char number[32];
    std::snprintf(number, sizeof number, "%3zu  ", i + 1);
    std::string line = number + caps.name;
    if (!caps.description.empty()) line += "  " + caps.description;
    lines.push_back(line);
  }
}

}  // namespace

DeviceLists::DeviceLists(AudioPlatform& platform) : platform_(platform) {}

void DeviceLists::MakeDevices() {
  if (made_) return;
  // A flag rather than a test for empty lists, so a platform with no devices is not asked again.
  made_ = true;
  const std::size_t outputs = platform_.Devices(AudioDirection::Output).size();
  for (std::size_t id = 0; id < outputs; ++id) {
    WaveOutDevices.push_back(std::make_unique<WaveOutDevice>(platform_, id));
    // The lag is applied only here, so setting outputPositionLag after the devices are made has no
    // effect on them.
    if (outputPositionLag) WaveOutDevices.back()->SetPositionLag(*outputPositionLag);
  }
  const std::size_t inputs = platform_.Devices(AudioDirection::Input).size();
  for (std::size_t id = 0; id < inputs; ++id)
    WaveInDevices.push_back(std::make_unique<WaveInDevice>(platform_, id));
}

DeviceLists::~DeviceLists() {
  // The plain pointers own nothing, so they are cleared before the device objects are destroyed.
  FirstOpenedInput = nullptr;
  FirstOpenedOutput = nullptr;
  WaveInDevices.clear();
  WaveOutDevices.clear();
}

WaveOutDevice* DeviceLists::OutputDevice(int number) {
  MakeDevices();
  return Numbered(WaveOutDevices, number);
}

WaveInDevice* DeviceLists::InputDevice(int number) {
  MakeDevices();
  return Numbered(WaveInDevices, number);
}

void DeviceLists::CloseAll() {
  // The objects stay in the lists, so pointers handed out earlier remain valid after closing.
  for (auto& device : WaveInDevices) device->Close();
  for (auto& device : WaveOutDevices) device->Close();
}

std::vector<std::string> DeviceListing(DeviceLists& lists) {
  lists.MakeDevices();
  std::vector<std::string> lines;
  AppendListing("Output devices:", lists.WaveOutDevices, lines);
  AppendListing("Input devices:", lists.WaveInDevices, lines);
  return lines;
}

void ListDevices(DeviceLists& lists, Console& console) {
  for (const std::string& line : DeviceListing(lists)) console.WriteLine(line);
}

}  // namespace kolt
