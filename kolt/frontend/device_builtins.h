#pragma once

#include <cstdint>

namespace kolt {

class Parser;
class SignalNode;
class WaveDevice;

// The handlers of the device built-ins:
//   indevice(dev, rate, bytes, channels [, file])   opens input device dev and answers its
//                                                   WaveInNode (multi-channel: x[1], x[2]);
//                                                   `file` receives the recording
//   outdevice(dev, rate, bytes, channels, e1 [, e2])  opens output device dev, which plays the
//                                                   channel expressions; no value
// dev 0 stands for DefaultIn or DefaultOut; devices are numbered from 1 (error 10 outside the
// list). A device is opened for BlockLength frames per buffer once every argument and the
// closing parenthesis have been read; when it cannot be opened (a format it refuses, a number
// already open) the platform's reason is reported on a line of its own, then error 11 with
// the device's name.
SignalNode* ParseIndevice(Parser& parser);
SignalNode* ParseOutdevice(Parser& parser);

// What the two statements read before their channel expressions or file.
struct DeviceArguments {
  std::int16_t number = 0;
  float rate = 0.0f;
  int bytesPerSample = 1;
  int channels = 1;
};

// Reads "(" dev "," rate "," bytes "," channels.
DeviceArguments ReadDeviceArguments(Parser& parser);
// Opens `device` for the arguments, or ends the compilation with error 11 (after a line with
// the platform's reason).
void OpenDevice(Parser& parser, WaveDevice& device, const DeviceArguments& arguments);

}  // namespace kolt
