/*
 * Checks the note frequency and velocity tables at known entries, then walks through them for the
 * relation that must hold between entries.
 */
#include "kolt/midi/midi_tables.h"

#include <gtest/gtest.h>

namespace {

class MidiTables : public testing::Test {
 protected:
  // The tables are filled at run time, so this must come before a test reads them.
  void SetUp() override { kolt::InitMidiTables(); }
};

struct FrequencyCase {
  int note;
  double hertz;
};

TEST_F(MidiTables, NoteFrequenciesFollowEqualTemperamentFrom440) {
  const FrequencyCase cases[] = {{69, 440.0}, {60, 261.6256}, {0, 8.1758},
                                 {81, 880.0}, {57, 220.0},    {127, 12543.854}};
  for (const FrequencyCase& c : cases) {
    // The tolerance is relative, one millionth of the frequency, because the values span from
    // about 8 Hz to over 12 kHz.
    EXPECT_NEAR(kolt::NoteFrequency[c.note], c.hertz, c.hertz * 1e-6) << "note " << c.note;
  }
  for (int note = 0; note + 12 < 128; ++note) {
    EXPECT_NEAR(kolt::NoteFrequency[note + 12] / kolt::NoteFrequency[note], 2.0, 1e-6)
        << "octave above note " << note;
  }
}

struct VelocityCase {
  int velocity;
  int value;
};

TEST_F(MidiTables, VelocityCurveRisesFromZeroToFullScale) {
  const VelocityCase cases[] = {{0, 0},      {1, 151},     {50, 9201},
                                {64, 12495}, {126, 32361}, {127, 32768}};
  for (const VelocityCase& c : cases) {
    EXPECT_EQ(kolt::VelocityCurve[c.velocity], c.value) << "velocity " << c.velocity;
  }
  // The rise is strict: no two velocities may share a value.
  for (int velocity = 1; velocity < 128; ++velocity) {
    EXPECT_GT(kolt::VelocityCurve[velocity], kolt::VelocityCurve[velocity - 1])
        << "velocity " << velocity;
  }
}

}  // namespace
