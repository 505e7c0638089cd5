/*
 * Writes a RunSettings as name=value lines in a fixed order, passing its floating-point fields
 * through one reused character buffer and showing an absent optional as none.
 */
#pragma once

#include <cstdio>
#include <sstream>
#include <string>

#include "kolt/base/run_settings.h"

namespace testing_support {

// Every field of the settings in one text, so that a failed comparison shows what differs.
inline std::string Describe(const kolt::RunSettings& settings) {
  std::ostringstream out;
  char number[64];
  // The MIDI name is put in quotes so that a present but empty name differs from an absent one,
  // and a file called none does too.
  out << "SourceFileName=" << settings.SourceFileName << "\nIncludePath=" << settings.IncludePath
      << "\nSamplePath=" << settings.SamplePath << "\nDefaultIn=" << settings.DefaultIn
      << "\nDefaultOut=" << settings.DefaultOut << "\nMidiFileName="
      << (settings.MidiFileName ? "\"" + *settings.MidiFileName + "\"" : "none");
  // Nine significant digits tell any two floats apart and seventeen any two doubles; the six
  // digits a stream prints by default could make different values look equal.
  std::snprintf(number, sizeof number, "%.9g", settings.StartTime);
  out << "\nStartTime=" << number << "\nBlockLength=" << settings.BlockLength;
  std::snprintf(number, sizeof number, "%.17g", settings.SampleRate);
  out << "\nSampleRate=" << number << "\nCodeOptions=" << settings.CodeOptions
      << "\nAdaptiveQuality=" << settings.AdaptiveQuality
      << "\nKaraokeMode=" << int{settings.KaraokeMode} << "\nDefinitions=";
  // Brackets keep neighbours apart, and the order and repeats stay visible: A=1 then A=2 gives
  // [A=1][A=2].
  for (const kolt::Definition& definition : settings.Definitions) {
    out << "[" << definition.name << "=" << definition.value << "]";
  }
  out << "\nStopSeconds=";
  if (settings.StopSeconds) {
    std::snprintf(number, sizeof number, "%.17g", *settings.StopSeconds);
    out << number;
  } else {
    out << "none";
  }
  out << "\nInterpret=" << settings.Interpret << "\nRenderFileName=" << settings.RenderFileName
      << "\nInputFileName=" << settings.InputFileName << "\nListDevices=" << settings.ListDevices
      << "\n";
  return out.str();
}

}  // namespace testing_support
