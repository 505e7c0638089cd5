#pragma once

#include <string>

namespace tanvex {

// The settings of one run, filled from the command line.
struct RunSettings {
  std::string sourcePath;       // absolute, with ".MOD" (or ".mod") added when it had no extension
  std::string midiPath;         // absolute; derived from the source's base name when not given
  std::string sampleDirectory;  // empty (current directory) or an absolute path ending in "/"
  bool listOnly = false;
  bool useDefinitionFile = false;
  bool writeSource = false;
  bool voicesFromChannels = true;
  int forcedInstruments = 0;  // 0 detects the count from the module's signature
};

}  // namespace tanvex
