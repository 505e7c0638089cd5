#pragma once

#include <array>
#include <cstdint>

namespace kolt {

// Frequency in Hz of every MIDI note: note 69 is 440 Hz, twelve notes make an octave.
extern std::array<float, 128> NoteFrequency;

// Signal value (32768 = 1.0) of every MIDI velocity on an exponential curve from 0 for velocity
// 0 to 32768 for velocity 127.
extern std::array<std::uint16_t, 128> VelocityCurve;

// Fills NoteFrequency and VelocityCurve; called once at program start.
void InitMidiTables();

}  // namespace kolt
