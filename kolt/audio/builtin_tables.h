#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

// The data tables that KOLT computes instead of loading them from a table library. Every table is
// computed for any number of entries. Transform curves map the 16-bit sample range: entry i of n
// stands for the input whose low 16 bits are i × 65536 / n, read as a signed 16-bit value x, so
// the first half of the table covers 0 to 32767 and the second half -32768 to -1, as the
// transform lookup indexes it. With u = x / 32768 (-1 <= u < 1), an entry is f(u) × 32768
// rounded to the nearest integer (halves away from zero) and limited to -32767 .. 32767, so that
// odd curves stay exactly odd:
//
//   "linear"    f(u) = u
//   "softclip"  f(u) = tanh(2u) / tanh(2)            saturating, slope 2.07 at 0
//   "hardclip"  f(u) = min(1, max(-1, 2u))           gain 2, clips above half scale
//   "fullrect"  f(u) = |u|                           full-wave rectifier
//   "halfrect"  f(u) = max(0, u)                     half-wave rectifier
//   "cheby2"    f(u) = T2(u) = 2u^2 - 1              Chebyshev shapers: a full-scale sine in
//   "cheby3"    f(u) = T3(u) = 4u^3 - 3u             gives its n-th harmonic
//   "cheby4"    f(u) = T4(u) = 8u^4 - 8u^2 + 1
//   "cheby5"    f(u) = T5(u) = 16u^5 - 20u^3 + 5u
//
// "SineTbl" is indexed by phase instead: entry i of n is 32767 × sin(2π i / n) rounded to the
// nearest integer, one period over the table; the sine oscillator uses 32768 entries.
inline constexpr char kSineTableName[] = "SineTbl";
inline constexpr std::uint32_t kSineTableEntries = 32768;

// The names of the computed tables, in the order listed above (the sine table last).
const std::vector<std::string>& BuiltinTableNames();

bool IsBuiltinTable(const std::string& name);

// The `entries` values of the named table; empty when the name is not built in.
std::vector<std::int16_t> ComputeBuiltinTable(const std::string& name, std::uint32_t entries);

}  // namespace kolt
