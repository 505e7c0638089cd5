#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "tanvex/module.h"

namespace tanvex {

inline constexpr std::uint8_t kAutomatic = 255;
inline constexpr int kHighestAllowedTrack = 32;
inline constexpr int kMidiChannels = 16;
inline constexpr int kMidiPrograms = 128;

// How one instrument is converted; 255 in program or channel, and 0 in track, mean "assign
// automatically".
struct InstrumentSetup {
  std::uint8_t program = 0;
  std::uint8_t track = 0;
  std::uint8_t channel = 0;
  std::uint8_t note = 0;  // fixed note for every hit; 0 plays the pattern's notes
  std::int8_t transpose = 0;
  std::uint8_t volume = 0;
  bool persist = false;
  bool used = false;
  std::uint8_t voices = 0;
  double pan = 0.0;
};

// The instrument entries (indexed 1 to 31) and the resources given out so far.
struct InstrumentTable {
  std::array<InstrumentSetup, kMaxInstruments + 1> entries{};
  // For each instrument, one bit for each MOD channel that plays it.
  std::array<std::uint8_t, kMaxInstruments + 1> channelUse{};
  std::bitset<kMidiPrograms> usedPrograms;
  std::bitset<kMidiChannels> usedChannels;
  int highestTrack = 0;
};

// Empties the table, then sets every instrument of the module to automatic program and
// channel and to its header's volume.
void PrepareInstruments(InstrumentTable& table, const Module& module);

}  // namespace tanvex
