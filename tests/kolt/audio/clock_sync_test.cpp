#include "kolt/audio/clock_sync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/wave_in_device.h"
#include "kolt/audio/wave_out_device.h"

namespace {

using kolt::SimulatedPlatform;
using kolt::SyncClocks;
using kolt::WaveInDevice;
using kolt::WaveOutDevice;

constexpr double kRate = 22050.0;
constexpr std::int32_t kBlock = 441;  // 20 ms

// An input and an output device running block after block on one simulated clock, as the
// execution loop runs them.
class ClockSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(output.Open(kBlock, kRate, 2, 1));
    ASSERT_TRUE(input.Open(kBlock, kRate, 2, 1));
    ASSERT_TRUE(output.Start(-1));
    while (output.Process()) {
    }
    ASSERT_TRUE(input.Start(-1));
  }

  // One block: the devices move on together, then the loop services them and synchronises.
  // Returns the input-minus-output difference that the synchronisation saw.
  float Block() {
    platform.Advance(kBlock);
    EXPECT_TRUE(output.Process());
    EXPECT_TRUE(input.Process());
    const float difference = input.GetPosition() - output.GetPosition();
    corrected = SyncClocks(input, output, kRate, [&](std::int64_t samples) {
      seeks.push_back(samples);
      graphPosition += samples;
    });
    return difference;
  }

  SimulatedPlatform platform{1, 1};
  WaveOutDevice output{platform, 0};
  WaveInDevice input{platform, 0};
  std::vector<std::int64_t> seeks;
  std::int64_t graphPosition = 0;
  bool corrected = false;
};

TEST_F(ClockSyncTest, ClocksFarApartConvergeByThirtyPercentPerBlockUntilWithin50Ms) {
  struct Case {
    float start;                      // input minus output, seconds
    std::vector<double> differences;  // what each corrected block sees
  };
  const Case cases[] = {
      {0.2f, {0.2, 0.14, 0.098, 0.0686}},
      {-0.2f, {-0.2, -0.14, -0.098, -0.0686}},
      {0.06f, {0.06}},
      {0.049f, {}},
      {-0.04f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start));
    seeks.clear();
    graphPosition = 0;
    ASSERT_TRUE(output.SetPosition(input.GetPosition() - c.start));

    for (std::size_t i = 0; i < c.differences.size(); ++i) {
      SCOPED_TRACE("block " + std::to_string(i));
      EXPECT_NEAR(Block(), c.differences[i], 1e-4);
      EXPECT_TRUE(corrected);
      ASSERT_EQ(seeks.size(), i + 1);
      EXPECT_NEAR(static_cast<double>(seeks[i]), c.differences[i] * kRate * 0.3, 1.0);
    }
    // Within 50 ms: the clocks are left alone from now on.
    const double rest = c.differences.empty() ? c.start : 0.7 * c.differences.back();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(Block(), rest, 1e-4);
      EXPECT_FALSE(corrected);
    }
    EXPECT_EQ(seeks.size(), c.differences.size());
    // The graph moved by the same 30 % steps as the output clock: in all, start minus rest.
    EXPECT_NEAR(static_cast<double>(graphPosition), (c.start - rest) * kRate, 2.0);
  }
}

TEST_F(ClockSyncTest, WithoutASeekCallbackOnlyTheOutputClockMoves) {
  ASSERT_TRUE(output.SetPosition(input.GetPosition() - 0.5f));
  EXPECT_TRUE(SyncClocks(input, output, kRate, {}));
  EXPECT_NEAR(input.GetPosition() - output.GetPosition(), 0.35, 1e-4);
}

}  // namespace
