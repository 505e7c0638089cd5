/*
 * Fills two 128-entry lookup tables, which hold only zeros until InitMidiTables has run.
 */
#include "kolt/midi/midi_tables.h"

#include <cmath>

namespace kolt {

std::array<float, 128> NoteFrequency{};
std::array<std::uint16_t, 128> VelocityCurve{};

namespace {

constexpr double kConcertPitch = 440.0;
constexpr int kConcertNote = 69;
constexpr double kFullScale = 32768.0;

}  // namespace

void InitMidiTables() {
  const double e = std::exp(1.0);
  for (int n = 0; n < 128; ++n) {
    NoteFrequency[n] = static_cast<float>(kConcertPitch * std::exp2((n - kConcertNote) / 12.0));
    // Subtracting 1 and dividing by e - 1 pins the curve's ends to 0 and 1; velocity 64 gives
    // about 0.381, stored as 12495.
    const double curve = (std::exp(n / 127.0) - 1.0) / (e - 1.0);
    VelocityCurve[n] = static_cast<std::uint16_t>(std::lround(curve * kFullScale));
  }
}

}  // namespace kolt
