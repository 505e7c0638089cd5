#pragma once

#include <array>
#include <cstdint>

namespace tanvex {

inline constexpr int kPeriodCount = 96;
// The MIDI note of the first period of the table.
inline constexpr int kLowestNote = 24;

// 96 tracker periods in descending order, a semitone apart: entry i is 1712 * 2^(-i/12)
// rounded, except entry 60, which is 53.
const std::array<std::uint16_t, kPeriodCount>& PeriodTable();

// The MIDI note of the table entry nearest to `period` (of two equally near, the one the
// bisection met first): 1712 gives 24, 428 gives 48.
int PeriodToNote(int period);

}  // namespace tanvex
