#pragma once

#include <string>

#include "kolt/base/run_settings.h"

namespace kolt {

// The full path of the running executable, read from /proc/self/exe; empty when it cannot be
// read.
std::string ExecutablePath();

// The settings file of an executable: in the part of the path after the last "/", the first
// "." and everything after it become ".INI"; without a "." there, ".INI" is appended.
std::string SettingsFileName(const std::string& executablePath);

// Takes IncludePath and SamplePath from section Paths (keys Include, Samples; default "."),
// DefaultIn and DefaultOut from section Devices (default 0), and sets MidiFileName to none and
// StartTime to 0. A missing, unreadable or malformed file leaves the defaults.
void ReadSettingsFile(const std::string& path, RunSettings& settings);

}  // namespace kolt
