#pragma once

#include <string>
#include <vector>

#include "kolt/audio/wave_device.h"
#include "kolt/base/run_settings.h"

namespace kolt {

// The longest block -l takes, in sample frames. Every device buffer holds one block, and this
// is the most frames per buffer a device ring of the largest frames can hold.
constexpr std::int32_t kMaxBlockLength = WaveDevice::kMaxBufferFrames;

enum class CommandLineAction {
  Run,          // a source file is named and every option is usable
  Unusable,     // the usage text is printed and the program ends with kExitUsage
  ShowHelp,     // --help: the usage text, then kExitSuccess
  ShowVersion,  // --version: the banner alone, then kExitSuccess
  ListDevices,  // --list-devices: both device lists, then kExitSuccess
};

struct CommandLineOutcome {
  CommandLineAction action = CommandLineAction::Unusable;
  // Printed as "Error: " and this text before the usage text; empty when there is none.
  std::string error;
};

// Reads the arguments (without the program's name) into `settings`, which already holds the
// values of the settings file. Arguments starting with "--" are the long options and are taken
// first, wherever they stand; --help and --version win over everything else. The remaining
// arguments go through the single-letter parser: "-" or "/", then a selector compared without
// regard to case. An argument that starts with "/" and names an existing regular file is taken
// as the source file name rather than as an option.
// The error of an -l whose number is not a block length: it names the lengths there are.
std::string BlockLengthProblem();

CommandLineOutcome ParseCommandLine(const std::vector<std::string>& arguments,
                                    RunSettings& settings);

}  // namespace kolt
