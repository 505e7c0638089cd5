/*
 * Closes part of the gap between two device positions per call, moving graph and output together.
 */
#include "kolt/audio/clock_sync.h"

#include <cmath>

#include "kolt/audio/audio_device.h"

namespace kolt {

bool SyncClocks(AudioDevice& input, AudioDevice& output, double sampleRate,
                const std::function<void(std::int64_t samples)>& seekBy) {
  const float inputSeconds = input.GetPosition();
  const float outputSeconds = output.GetPosition();
  const float difference = inputSeconds - outputSeconds;
  if (std::fabs(difference) <= kClockTolerance) return false;
  // With the input at 10.2 s, the output at 10.0 s and 48000 Hz, seekBy gets about 2880 samples
  // and the output moves to about 10.06 s.
  if (seekBy) seekBy(std::llround(difference * sampleRate * kClockCorrection));
  output.SetPosition(outputSeconds + static_cast<float>(kClockCorrection) * difference);
  return true;
}

}  // namespace kolt
