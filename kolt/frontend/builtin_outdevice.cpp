/*
 * Opens an output device and connects one expression per channel to it through a WaveOutNode. All
 * arguments are read before the device is looked up and opened. The node stays in the code buffer
 * and is not returned, as the built-in has no value.
 */
#include <string>
#include <vector>

#include "kolt/audio/device_lists.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/device_arguments.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/graph/wave_out_node.h"

namespace kolt {

SignalNode* ParseOutdevice(Parser& parser) {
  const DeviceArguments arguments = ReadDeviceArguments(parser);
  std::vector<SignalNode*> inputs;
  for (int channel = 0; channel < arguments.channels; ++channel) {
    parser.ExpectChar(',');
    inputs.push_back(parser.ParseValue());
  }
  parser.ExpectChar(')');

  const int number = arguments.number == 0 ? parser.Settings().DefaultOut : arguments.number;
  DeviceLists* lists = parser.Devices();
  // Without device lists, no number is valid, not even the default.
  WaveOutDevice* device = lists ? lists->OutputDevice(number) : nullptr;
  if (device == nullptr) CompileError(kErrorInvalidDeviceNumber);
  OpenDevice(parser, *device, arguments);
  auto* node = parser.Code().Make<WaveOutNode>(std::move(inputs), *device);
  if (parser.Notes() != nullptr) parser.Notes()->Source(node, "device " + std::to_string(number));
  // Set by the first outdevice only; later ones leave it unchanged.
  if (lists->FirstOpenedOutput == nullptr) lists->FirstOpenedOutput = device;
  return nullptr;
}

}  // namespace kolt
