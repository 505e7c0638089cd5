#pragma once

#include <cstdint>
#include <functional>

namespace kolt {

class AudioDevice;

// Keeps the graph and the output in step with the input's clock: once the input's position
// differs from the output's by more than kClockTolerance seconds, the graph is moved by
// kClockCorrection of the difference (`seekBy` receives that many samples at `sampleRate`,
// negative to move back) and the output's reported position by the same amount. Answers
// whether it corrected anything.
inline constexpr double kClockTolerance = 0.05;
inline constexpr double kClockCorrection = 0.3;

bool SyncClocks(AudioDevice& input, AudioDevice& output, double sampleRate,
                const std::function<void(std::int64_t samples)>& seekBy);

}  // namespace kolt
