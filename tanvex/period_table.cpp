#include "tanvex/period_table.h"

#include <cmath>

namespace tanvex {

namespace {

std::array<std::uint16_t, kPeriodCount> BuildPeriodTable() {
  std::array<std::uint16_t, kPeriodCount> table{};
  for (int i = 0; i < kPeriodCount; ++i) {
    table[i] = static_cast<std::uint16_t>(std::lround(1712.0 * std::exp2(-i / 12.0)));
  }
  // The trackers' own tables hold 53 here, not the computed 54.
  table[60] = 53;
  return table;
}

}  // namespace

const std::array<std::uint16_t, kPeriodCount>& PeriodTable() {
  static const std::array<std::uint16_t, kPeriodCount> table = BuildPeriodTable();
  return table;
}

int PeriodToNote(int period) {
  const auto& table = PeriodTable();
  int lo = 0;
  int hi = kPeriodCount - 1;
  int mid = 0;
  int difference = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    difference = period - table[mid];
    if (difference < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (difference == 0) break;
    }
  }
  if (mid > 0 && difference > table[mid - 1] - period) {
    --mid;
  } else if (mid < kPeriodCount - 1 && period - table[mid + 1] < -difference) {
    // The search can stop on the entry above a period that lies nearer the entry below it.
    ++mid;
  }
  return mid + kLowestNote;
}

}  // namespace tanvex
