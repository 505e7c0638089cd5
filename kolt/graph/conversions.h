#pragma once

#include <cmath>
#include <cstdint>

namespace kolt {

// The nearest integer to x, ties to even, wrapped to 32 bits as a two's complement value
// (so that results up to 2^32 - 1, such as phase increments, keep their bit pattern). Values
// beyond the 64-bit range are first limited to it; NaN gives 0.
inline std::int32_t RoundToInt32(double x) {
  if (std::isnan(x)) return 0;
  double rounded = std::nearbyint(x);
  if (rounded >= 9.2e18) rounded = 9.2e18;
  if (rounded <= -9.2e18) rounded = -9.2e18;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded)));
}

}  // namespace kolt
