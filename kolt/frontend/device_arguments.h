#pragma once

#include <cstdint>

namespace kolt {

class Parser;
class WaveDevice;

// What the built-ins indevice and outdevice read before their channel expressions or file.
struct DeviceArguments {
  std::int16_t number = 0;
  float rate = 0.0f;
  int bytesPerSample = 1;
  int channels = 1;
};

// Reads "(" dev "," rate "," bytes "," channels.
DeviceArguments ReadDeviceArguments(Parser& parser);
// Opens `device` for BlockLength frames per buffer, or ends the compilation with error 11: when
// the device cannot be opened (a format it refuses, a number already open) the platform's
// reason is reported on a line of its own, then error 11 with the device's name. The caller
// opens it once every argument and the closing parenthesis have been read.
void OpenDevice(Parser& parser, WaveDevice& device, const DeviceArguments& arguments);

}  // namespace kolt
