/*
 * Checks the period table at fixed points and then the reverse lookup from a period to a note. The
 * lookup is tested with chosen values and by comparing each period from 0 to 4095 with the whole
 * table.
 */
#include "tanvex/period_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tanvex {
namespace {

TEST(PeriodTable, HasTheTrackerValues) {
  const auto& table = PeriodTable();
  const std::uint16_t start[] = {1712, 1616, 1525, 1440, 1359};
  const std::uint16_t end[] = {9, 8, 8, 8, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(table[i], start[i]) << i;
    EXPECT_EQ(table[91 + i], end[i]) << 91 + i;
  }
  EXPECT_EQ(table[12], 856);
  EXPECT_EQ(table[24], 428);
  EXPECT_EQ(table[36], 214);
  EXPECT_EQ(table[59], 57);
  EXPECT_EQ(table[60], 53);
  EXPECT_EQ(table[61], 50);
  // Equal neighbours are allowed, because rounding makes short periods repeat, as in 8, 8, 8 near
  // the end.
  for (int i = 1; i < kPeriodCount; ++i) EXPECT_LE(table[i], table[i - 1]) << i;
}

TEST(PeriodToNote, GivesTheNotesOfKnownPeriods) {
  // Periods outside the table go to its ends: 4095 gives 24 and 0 gives 119. Between 1712 and 1616
  // the midpoint is 1664, so 1665 gives 24 and 1663 gives 25.
  const struct {
    int period;
    int note;
  } cases[] = {{1712, 24}, {856, 36},  {428, 48},  {214, 60}, {53, 84}, {54, 84},
               {56, 83},   {57, 83},   {7, 119},   {0, 119},  {1, 119}, {4095, 24},
               {1800, 24}, {1665, 24}, {1663, 25}, {58, 83},  {68, 80}, {233, 59}};
  for (const auto& c : cases) EXPECT_EQ(PeriodToNote(c.period), c.note) << c.period;
}

// Every period maps to a table entry no farther from it than any other entry.
TEST(PeriodToNote, FindsTheNearestEntry) {
  const auto& table = PeriodTable();
  for (int period = 0; period < 4096; ++period) {
    const int index = PeriodToNote(period) - kLowestNote;
    ASSERT_GE(index, 0);
    ASSERT_LT(index, kPeriodCount);
    // Only the distance is compared, so either neighbour is accepted on a tie.
    const int distance = std::abs(period - table[index]);
    for (int j = 0; j < kPeriodCount; ++j) {
      ASSERT_LE(distance, std::abs(period - table[j])) << "period " << period << " entry " << j;
    }
  }
}

}  // namespace
}  // namespace tanvex
