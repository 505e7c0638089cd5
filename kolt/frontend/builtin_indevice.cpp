#include <memory>
#include <string>

#include "kolt/audio/device_lists.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/device_arguments.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/graph/wave_in_node.h"

namespace kolt {

// The recording file is created, as written and not searched, once the device is open; a name
// ending in ".wav" gives a WAV file. It is watched with the output files, so that a write that
// fails ends the run as theirs do.
SignalNode* ParseIndevice(Parser& parser) {
  const DeviceArguments arguments = ReadDeviceArguments(parser);
  std::string fileName;
  const bool recording = parser.TryChar(',');
  if (recording) fileName = parser.ParseString();
  parser.ExpectChar(')');

  const int number = arguments.number == 0 ? parser.Settings().DefaultIn : arguments.number;
  DeviceLists* lists = parser.Devices();
  WaveInDevice* device = lists ? lists->InputDevice(number) : nullptr;
  if (device == nullptr) CompileError(kErrorInvalidDeviceNumber);
  OpenDevice(parser, *device, arguments);

  std::unique_ptr<SoundFileWriter> file;
  if (recording) {
    file = parser.Outputs().Create(fileName, device->RecordingFileFormat());
    if (!file) {
      const std::string& problem = parser.Outputs().LastProblem();
      if (!problem.empty()) parser.Output().ReportError(problem);
      CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(fileName));
    }
  }
  // The node owns the file from here on, whatever follows.
  auto* node = parser.Code().Make<WaveInNode>(*device, std::move(file));
  if (node->Recording() != nullptr && !device->Attach(node->Recording())) {
    CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(fileName));
  }
  if (lists->FirstOpenedInput == nullptr) lists->FirstOpenedInput = device;
  if (parser.Notes() != nullptr) parser.Notes()->Source(node, "device " + std::to_string(number));
  return node;
}

}  // namespace kolt
