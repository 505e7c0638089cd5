/*
 * Reads the four leading arguments of a device built-in and, in a separate step, opens the device
 * with them. Reading stops after the channel count, which leaves the following comma or
 * parenthesis to the caller. A failed opening prints the device's reason and then ends the
 * compilation.
 */
#include "kolt/frontend/device_arguments.h"

#include <string>

#include "common/printable_text.h"
#include "kolt/audio/wave_device.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/parser.h"

namespace kolt {

namespace {

// Under --render an input device reads the --input file, whose format must be the device's;
// when that file is what failed, error 11 names the file.
std::string NameForOpenError(Parser& parser, const WaveDevice& device) {
  const RunSettings& settings = parser.Settings();
  const std::string& input = settings.InputFileName;
  // Direction and settings only show that an input file is in use; finding its quoted name in the
  // device's last error ties the failure to that file.
  const bool inputFileFailed =
      device.Direction() == AudioDirection::Input && !settings.RenderFileName.empty() &&
      !input.empty() &&
      device.LastError().text.find(common::QuotedName(input)) != std::string::npos;
  if (inputFileFailed) return input;
  DeviceCaps caps;
  device.GetCaps(caps);
  return caps.name;
}

}  // namespace

// Each argument must fold to a constant, or its reader raises error 4; a byte or channel count
// other than 1 or 2 is error 5.
DeviceArguments ReadDeviceArguments(Parser& parser) {
  DeviceArguments arguments;
  parser.ExpectChar('(');
  arguments.number = static_cast<std::int16_t>(parser.IntValue(parser.ParseValue()));
  parser.ExpectChar(',');
  arguments.rate = parser.RealValue(parser.ParseValue());
  parser.ExpectChar(',');
  arguments.bytesPerSample = parser.OneOrTwo(parser.ParseValue());
  parser.ExpectChar(',');
  arguments.channels = parser.OneOrTwo(parser.ParseValue());
  return arguments;
}

void OpenDevice(Parser& parser, WaveDevice& device, const DeviceArguments& arguments) {
  // OneOrTwo has limited channels to 1 or 2, so the last argument is 0 or 1.
  if (device.Open(parser.Settings().BlockLength, arguments.rate, arguments.bytesPerSample,
                  arguments.channels - 1)) {
    return;
  }
  // The reason has to be printed first, because CompileError does not return.
  parser.Output().ReportError(device.FailureText());
  CompileError(kErrorOpeningDevice, ErrorArgument::Text(NameForOpenError(parser, device)));
}

}  // namespace kolt
