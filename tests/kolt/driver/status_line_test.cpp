#include "kolt/driver/status_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "kolt/driver/execution_loop.h"

namespace {

using kolt::StatusClocks;
using kolt::StatusFields;

struct LineCase {
  StatusFields fields;
  std::string line;
};

class StatusLine : public testing::TestWithParam<LineCase> {};

TEST_P(StatusLine, HasItsFieldsInTheirWidths) {
  EXPECT_EQ(kolt::FormatStatusLine(GetParam().fields), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLine,
    testing::Values(
        LineCase{{0.5, 123, -8, {}}, "Load:  50.0  Code size:   123  Q:  -8"},
        LineCase{{1.0, 0, 33, {}}, "Load: 100.0  Code size:     0  Q:  33"},
        LineCase{{0.0123, 65535, 0, {}}, "Load:   1.2  Code size: 65535  Q:   0"},
        // The full byte count, past what 16 bits hold.
        LineCase{{0.25, 123456, 1000, {}}, "Load:  25.0  Code size: 123456  Q:1000"},
        LineCase{{0.5, 77, -8, StatusClocks{1.5f, 1.25f, 1.0f}},
                 "Load:  50.0  Code size:    77  Q:  -8   1.500   1.250   0.250   1.000"},
        LineCase{{0.5, 77, -8, StatusClocks{0.1f, 0.3f, 12.25f}},
                 "Load:  50.0  Code size:    77  Q:  -8   0.100   0.300  -0.200  12.250"}));

TEST(BlockLoad, IsTheShareOfThePeriodNotSpentBeforeTheWaitEnded) {
  EXPECT_DOUBLE_EQ(kolt::BlockLoad(1000, 1100, 1050), 1.0 - 50.0 / 101.0);
  EXPECT_DOUBLE_EQ(kolt::BlockLoad(1000, 1000, 1000), 1.0);
  // The tick count wraps between the two block starts.
  EXPECT_DOUBLE_EQ(kolt::BlockLoad(0xFFFFFFFFFFFFFFF0u, 0x10u, 0u), 1.0 - 16.0 / 33.0);
  // Blocks of 5.8 ms of which 5.626 ms were spent waiting: 3 % busy, in nanoseconds.
  EXPECT_NEAR(kolt::BlockLoad(0, 5'800'000, 5'626'000), 0.03, 1e-6);
}

// The status line's clock resolves far less than a block of a few milliseconds: of successive
// readings that differ, the closest lie well under a millisecond apart.
TEST(BlockLoad, TheSystemClockResolvesFractionsOfAMillisecond) {
  std::uint64_t closest = UINT64_MAX;
  std::uint64_t previous = kolt::SystemTickCount();
  for (int changes = 0; changes < 100;) {
    const std::uint64_t now = kolt::SystemTickCount();
    ASSERT_GE(now, previous) << "the clock went back";
    if (now == previous) continue;
    closest = std::min(closest, now - previous);
    previous = now;
    ++changes;
  }
  EXPECT_LT(closest, 100'000u) << "nanoseconds between two readings";
}

}  // namespace
