/*
 * Formats the status line from values the caller has gathered, and computes the load shown in it
 * from three tick counts.
 */
#include "kolt/driver/status_line.h"

#include <cstdio>

namespace kolt {

std::string FormatStatusLine(const StatusFields& fields) {
  char text[160];
  int length =
      std::snprintf(text, sizeof text, "Load: %5.1f  Code size: %5zu  Q:%4d", fields.load * 100.0,
                    fields.codeSize, static_cast<int>(fields.qualityCounter));
  // snprintf answers the length the full text would have had, so this check keeps the offset
  // inside the buffer and the remaining size from wrapping.
  if (fields.clocks && length > 0 && static_cast<std::size_t>(length) < sizeof text) {
    const StatusClocks& clocks = *fields.clocks;
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                  "%8.3f%8.3f%8.3f%8.3f", clocks.inputPosition, clocks.outputPosition,
                  clocks.inputPosition - clocks.outputPosition, clocks.graphTime);
  }
  return text;
}

double BlockLoad(std::uint64_t tickPrevious, std::uint64_t tickNow, std::uint64_t tickReady) {
  const std::uint64_t readyAfter = tickReady - tickPrevious;
  const std::uint64_t period = tickNow - tickPrevious;
  // The added 1 keeps the divisor above zero when both block starts have the same tick. Previous
  // 1000, ready 1250 and now 1999 give 1 - 250 / 1000 = 0.75.
  return 1.0 - static_cast<double>(readyAfter) / (static_cast<double>(period) + 1.0);
}

}  // namespace kolt
